// The take editor: a small modal window that changes one take of a scene
// (rendered or not, output folder, image prefix, frame range, multipass)
// and, on Accept, makes a new take record from its fields. The given take is
// only read; the result belongs to the dialog until it is destroyed. Makes
// at most one folder level on Accept, never more.
#pragma once

#include <QDialog>

#include <cstdint>

#include "KorvalinFields.h"

struct KIV_CONTAINER;
class QCheckBox;
class QLineEdit;

// Bits of a take record's KRV_JOB_TAKE_FLAGS.
constexpr uint32_t kTakeMultipass = 0x2;
constexpr uint32_t kTakeActive = 0x4;

class DialogTakeEdit : public QDialog {
    Q_OBJECT
  public:
    // A null take opens empty fields under the title "Take Edit".
    explicit DialogTakeEdit(KIV_CONTAINER *take, QWidget *parent = nullptr);
    ~DialogTakeEdit() override;

    // The take made by Accept; null until then. Read it before the dialog goes.
    KIV_CONTAINER *result() const { return result_; }

  private slots:
    void on_pushButtonBrowse_clicked();
    void on_pushButtonAccept_clicked();

  private:
    QCheckBox *enabled_;
    QLineEdit *takeName_;
    QLineEdit *output_;
    QLineEdit *imagePrefix_;
    QLineEdit *startFrame_;
    QLineEdit *endFrame_;
    QCheckBox *multipass_;
    uint32_t templateId_ = 0;
    KIV_CONTAINER *result_ = nullptr;
};
