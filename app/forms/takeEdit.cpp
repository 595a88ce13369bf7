/*
 * Shows one take record in a small dialog and, on Accept, builds a new record from the widgets.
 * The constructor lays out the widgets and fills them from the take it is given; the Accept slot
 * checks the input, makes sure the output folder exists and stores the new record in result_. The
 * dialog owns that record and frees it when it is replaced or when the dialog goes. The slots are
 * found by object name, so widget names and slot names have to change together.
 */
#include "takeEdit.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "KivraneContainer.h"
#include "KivraneFile.h"
#include "KorvalinContainers.h"
#include "uiRecordText.h"
#include "uiTranslatePass.h"
#include "common/appWindowParts.h"

namespace {

// The upper limit is the largest signed 32-bit number, so typed frames also fit the unsigned value
// read on Accept. The validator is a child of the edit and is deleted with it.
QLineEdit *frameEdit(QWidget *parent, const char *name) {
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setFixedWidth(75);
    edit->setValidator(new QIntValidator(0, 2147483647, edit));
    return edit;
}

} // namespace

DialogTakeEdit::DialogTakeEdit(KIV_CONTAINER *take, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogTakeEdit"));
    setWindowFlags(windowFlags() | Qt::Tool);
    resize(492, 260);
    setFixedHeight(260);
    auto *vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    auto *grid = new QGridLayout;
    grid->setObjectName(QStringLiteral("gridLayout"));
    vertical->addLayout(grid);

    enabled_ = new QCheckBox(tr("Enabled"), this);
    enabled_->setObjectName(QStringLiteral("checkBoxEnabled"));
    grid->addWidget(enabled_, 0, 1);
    grid->addWidget(new QLabel(tr("Take: "), this), 1, 0);
    takeName_ = new QLineEdit(this);
    takeName_->setObjectName(QStringLiteral("lineEditTakeName"));
    takeName_->setReadOnly(true);
    grid->addWidget(takeName_, 1, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Output:"), this), 2, 0);
    output_ = new QLineEdit(this);
    output_->setObjectName(QStringLiteral("lineEditOutput"));
    grid->addWidget(output_, 2, 1);
    auto *browse = new QPushButton(tr("Browse"), this);
    browse->setObjectName(QStringLiteral("pushButtonBrowse"));
    grid->addWidget(browse, 2, 2);
    grid->addWidget(new QLabel(tr("Image Prefix:"), this), 3, 0);
    imagePrefix_ = new QLineEdit(this);
    imagePrefix_->setObjectName(QStringLiteral("lineEditImagePrefix"));
    grid->addWidget(imagePrefix_, 3, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Start Frame: "), this), 4, 0);
    startFrame_ = frameEdit(this, "lineEditStartFrame");
    grid->addWidget(startFrame_, 4, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(tr("End Frame: "), this), 5, 0);
    endFrame_ = frameEdit(this, "lineEditEndFrame");
    grid->addWidget(endFrame_, 5, 1, Qt::AlignLeft);
    multipass_ = new QCheckBox(tr("Multipass"), this);
    multipass_->setObjectName(QStringLiteral("checkBoxMultipass"));
    grid->addWidget(multipass_, 6, 1);

    vertical->addWidget(sunkenLine(this));
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    auto *accept = new QPushButton(tr("Accept"), this);
    accept->setObjectName(QStringLiteral("pushButtonAccept"));
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButton_2"));
    buttons->addWidget(accept);
    buttons->addWidget(cancel);
    vertical->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connects on_pushButtonBrowse_clicked and on_pushButtonAccept_clicked to the children with
    // those names, so it must run after the buttons exist and are named. Cancel is named
    // pushButton_2 and has no such slot, hence its own connect above.
    QMetaObject::connectSlotsByName(this);

    setWindowTitle(tr("Take Edit"));
    // Without a take the fields stay empty and the plain title remains. The template id has no
    // widget; it is kept in templateId_ so that Accept can write it into the new record.
    if (take) {
        templateId_ = KIV_CONTAINER_GET_UINT(take, KRV_JOB_TAKE_TEMPLATE_ID);
        const uint32_t flags = KIV_CONTAINER_GET_UINT(take, KRV_JOB_TAKE_FLAGS);
        setWindowTitle(tr("Take Edit: %1").arg(recordText(take, KRV_JOB_TAKE_NAME)));
        enabled_->setChecked(flags & kTakeActive);
        multipass_->setChecked(flags & kTakeMultipass);
        takeName_->setText(recordText(take, KRV_JOB_TAKE_NAME));
        output_->setText(recordText(take, KRV_JOB_TAKE_OUTPUT));
        imagePrefix_->setText(recordText(take, KRV_JOB_TAKE_IMAGE_PREFIX));
        startFrame_->setText(QString::number(KIV_CONTAINER_GET_UINT(take, KRV_JOB_TAKE_START_FRAME)));
        endFrame_->setText(QString::number(KIV_CONTAINER_GET_UINT(take, KRV_JOB_TAKE_END_FRAME)));
    }
    translateDialog(this);
}

DialogTakeEdit::~DialogTakeEdit() {
    kivContainerFree(result_, __FILE__, __LINE__);
}

void DialogTakeEdit::on_pushButtonBrowse_clicked() {
    // The chooser starts at the current output folder and returns an empty string when cancelled,
    // in which case the old text stays. Qt returns forward slashes, so on Windows C:/out/a is
    // shown as C:\out\a.
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Select folder"), output_->text(),
                                                             QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty()) output_->setText(QDir::toNativeSeparators(folder));
}

void DialogTakeEdit::on_pushButtonAccept_clicked() {
    const uint32_t start = startFrame_->text().toUInt();
    const uint32_t end = endFrame_->text().toUInt();
    const QString output = output_->text().trimmed();
    const QString prefix = imagePrefix_->text().trimmed();
    // Refused input leaves the dialog open and any earlier result untouched. Equal frames are
    // allowed and mean a single frame, while 10 to 5 is refused. An empty frame field reads as 0,
    // so an empty start with end 5 gives 0 to 5.
    if (end < start || prefix.isEmpty() || output.isEmpty()) return;
    QDir().mkdir(output); // one level only; a failure shows in the check below
    // mkdir also returns false for a folder that is already there, so this check decides instead
    // of its result; 0 means the path was found.
    if (kivFileExists(output.toUtf8().constData(), 0) != 0) return;
    // The values go into a fresh record, and the take given to the constructor is not changed.
    KIV_CONTAINER *take = krvContainerJobTake();
    if (!take) return;
    kivContainerSet(take, KRV_JOB_TAKE_TEMPLATE_ID, templateId_);
    setRecordText(take, KRV_JOB_TAKE_NAME, takeName_->text());
    setRecordText(take, KRV_JOB_TAKE_OUTPUT, output);
    setRecordText(take, KRV_JOB_TAKE_IMAGE_PREFIX, prefix);
    kivContainerSet(take, KRV_JOB_TAKE_START_FRAME, start);
    kivContainerSet(take, KRV_JOB_TAKE_END_FRAME, end);
    // The flags are made from the two boxes alone: with only Enabled ticked the value is exactly
    // kTakeActive.
    kivContainerSet(take, KRV_JOB_TAKE_FLAGS,
                    (enabled_->isChecked() ? kTakeActive : 0) |
                        (multipass_->isChecked() ? kTakeMultipass : 0));
    setRecordText(take, KRV_JOB_TAKE_UNUSED_TEXT1, QString());
    setRecordText(take, KRV_JOB_TAKE_UNUSED_TEXT2, QString());
    kivContainerSet(take, KRV_JOB_TAKE_UNUSED_NUMBER, 0);
    // Frees the previous result before the pointer is overwritten, which would otherwise leak it.
    // The 1 passed to done() equals QDialog::Accepted, so a caller of exec() can tell this from
    // Cancel.
    kivContainerFree(result_, __FILE__, __LINE__);
    result_ = take;
    done(1);
}
