// The take editor: a small modal window that changes one take of a scene
// (rendered or not, output folder, image prefix, frame range, multipass)
// and, on Accept, makes a new take record from its fields. The given take is
// only read; the result belongs to the dialog until it is destroyed. Makes
// at most one folder level on Accept, never more.
#pragma once

#include <QDialog>

#include <cstdint>

struct KIV_CONTAINER;
class QCheckBox;
class QLineEdit;

// Fields of a take record (JOB_TAKE).
constexpr uint32_t kTakeName = 0x70000;
constexpr uint32_t kTakeOutput = 0x70001;
constexpr uint32_t kTakeImagePrefix = 0x70002;
constexpr uint32_t kTakeStartFrame = 0x10003;
constexpr uint32_t kTakeEndFrame = 0x10004;
constexpr uint32_t kTakeFlags = 0x10005;
constexpr uint32_t kTakeUnusedText1 = 0x70006;
constexpr uint32_t kTakeUnusedText2 = 0x70007;
constexpr uint32_t kTakeUnusedNumber = 0x10008;
constexpr uint32_t kTakeTemplateId = 0x10009;
// Bits of kTakeFlags.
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
