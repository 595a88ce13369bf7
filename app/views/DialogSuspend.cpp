/*
 * Lays out a small fixed-size question window: an icon on the left, the question and a check box
 * on the right, and Yes and No below. Yes stores the answer of the box and closes with 1; No
 * rejects with 0 and leaves the stored answer false. The kind given to the constructor decides
 * whether the box is shown, and the Yes slot looks at that again before it trusts the tick.
 */
#include "views/DialogSuspend.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "uiTranslatePass.h"

namespace {

const char kButtonStyle[] =
    "QPushButton {background: rgb(88,88,88);background-color: rgb(88,88,88);border-radius: "
    "3px;}QPushButton:hover {background-color: rgb(114,152,221);}QPushButton:focus {background-color: "
    "rgb(84,122,191);}";

// Each button is followed by a stretch, and the constructor puts one in front of the first, so the
// free width is shared equally before, between and after the buttons.
QPushButton *addButton(QWidget *parent, QHBoxLayout *row, const char *name, const QString &text) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(110, 23);
    button->setStyleSheet(QString::fromLatin1(kButtonStyle));
    row->addWidget(button);
    row->addStretch();
    return button;
}

} // namespace

DialogSuspend::DialogSuspend(const QString &question, int kind, QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DialogSuspend"));
    setWindowTitle(QStringLiteral("Dialog"));
    setFixedSize(475, 130);

    auto *outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout_3"));
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("labelIcon"));
    icon->setFixedSize(75, 75);
    icon->setPixmap(QPixmap(QStringLiteral(":/icons/resources/event_info.png")));
    icon->setScaledContents(true);
    icon->setAlignment(Qt::AlignCenter);
    outer->addWidget(icon);
    auto *right = new QVBoxLayout;
    right->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->addLayout(right);
    auto *texts = new QVBoxLayout;
    texts->setObjectName(QStringLiteral("verticalLayout"));
    right->addLayout(texts);
    labelTitle_ = new QLabel(question, this);
    labelTitle_->setObjectName(QStringLiteral("labelTitle"));
    labelTitle_->setStyleSheet(QStringLiteral("QLabel {font-weight:bold;color:rgb(255,255,255);}"));
    texts->addWidget(labelTitle_);
    checkBox_ = new QCheckBox(QStringLiteral("Suspend job now (abort active rendering)"), this);
    checkBox_->setObjectName(QStringLiteral("checkBox"));
    texts->addWidget(checkBox_);
    auto *buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("horizontalLayout_2"));
    right->addLayout(buttons);
    buttons->addStretch();
    QPushButton *yes = addButton(this, buttons, "pushButtonYes", QStringLiteral("Yes"));
    QPushButton *no = addButton(this, buttons, "pushButtonNo", QStringLiteral("No"));
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    // Connects on_pushButtonYes_clicked by object name, so it has to come after the button is
    // created and named.
    QMetaObject::connectSlotsByName(this);
    yes->setDefault(false);

    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Set on the dialog, this reaches its children too; the title and the buttons keep their own
    // colours because a widget's own style sheet wins over its parent's.
    setStyleSheet(QStringLiteral("QDialog {border: 2px solid rgb(90,90,90);} QWidget "
                                 "{background-color:rgb(33,33,33);border-radius: 10px;}"));
    if (kind == 5) checkBox_->hide();
    translateDialog(this);
}

void DialogSuspend::on_pushButtonYes_clicked() {
    // isHidden() reports the explicit hide() of the constructor, so a resume gives false whatever
    // the box holds. The value is stored before done(), ready when exec() returns.
    abortRendering_ = checkBox_->isChecked() && !checkBox_->isHidden();
    done(1);
}
