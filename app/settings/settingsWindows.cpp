#include "settings/settingsWindows.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "KivraneContainer.h"
#include "KivraneList.h"

namespace {

// A dialog with a text and one button that closes it.
void buildTextDialog(QDialog *dialog, const QString &title, const QString &text, const QString &button) {
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    auto *label = new QLabel(text, dialog);
    label->setObjectName(QStringLiteral("labelText"));
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *buttons = new QDialogButtonBox(dialog);
    QObject::connect(buttons->addButton(button, QDialogButtonBox::RejectRole), &QPushButton::clicked, dialog,
                     &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace

DialogLeaseSelect::DialogLeaseSelect(KIV_LIST *leases, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogLeaseSelect"));
    setWindowTitle(QStringLiteral("Select Lease"));
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("listWidgetLeases"));
    KIV_NODE *cursor = nullptr;
    while (auto *lease = static_cast<KIV_CONTAINER *>(kivListNext(leases, &cursor))) {
        const char *name = KIV_CONTAINER_GET_STR(lease, 0x70002);
        const char *id = KIV_CONTAINER_GET_STR(lease, 0x70000);
        list_->addItem(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(name ? name : ""),
                                                     QString::fromUtf8(id ? id : "")));
        leases_.push_back(lease);
    }
    if (!leases_.empty()) list_->setCurrentRow(0);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &DialogLeaseSelect::choose);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &DialogLeaseSelect::choose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(buttons);
}

void DialogLeaseSelect::choose() {
    const int row = list_->currentRow();
    if (row < 0 || size_t(row) >= leases_.size()) return;
    chosen_ = leases_[size_t(row)];
    done(1);
}

DialogBandWidthTest::DialogBandWidthTest(int /*mode*/, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogBandWidthTest"));
    buildTextDialog(this, QStringLiteral("Bandwidth Test"),
                    QStringLiteral("The bandwidth test is not available in this version."),
                    QStringLiteral("Close"));
}

DialogDownloadVantorel::DialogDownloadVantorel(const QString &text, const QString &source, QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("DialogDownloadVantorel"));
    buildTextDialog(this, QStringLiteral("Vantorel Update"), text + QStringLiteral("\n") + source,
                    QStringLiteral("Close"));
}

DialogPasswordReset::DialogPasswordReset(const QString &farmServer, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogPasswordReset"));
    buildTextDialog(this, QStringLiteral("Password Reset"), farmServer, QStringLiteral("Close"));
}

DialogPluginManager::DialogPluginManager(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogPluginManager"));
    buildTextDialog(this, QStringLiteral("Plugin Manager"), QString(), QStringLiteral("Close"));
}

DialogSettings::DialogSettings(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogSettings"));
    buildTextDialog(this, QStringLiteral("Settings"), QString(), QStringLiteral("Close"));
}

QString installedPluginList() {
    return QString();
}
