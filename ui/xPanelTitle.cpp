/*
 * Pairs a button with a section body: a click runs slotTriggerPanel(), which flips the body's
 * visibility. The style is read once, in the constructor.
 */
#include "xPanelTitle.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace {

// A static inside the function is built on first use, whatever the order of start-up.
QString &sharedTitleStyle() {
    static QString style;
    return style;
}

} // namespace

void setPanelTitleStyle(const QString &style) {
    sharedTitleStyle() = style;
}

QString panelTitleStyle() {
    return sharedTitleStyle();
}

xPanelTitle::xPanelTitle(QWidget *parent, QWidget *body, const QString &title, int flags)
    : QWidget(parent), m_body(body) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *button = new QPushButton(title, this);
    button->setObjectName(QStringLiteral("xPanelTitle"));
    button->setCheckable(true);
    layout->addWidget(button);
    if (flags & kFixed) {
        button->setEnabled(false);
    } else {
        connect(button, &QPushButton::clicked, this, &xPanelTitle::slotTriggerPanel);
        // setChecked() does not emit clicked, so the body is left as it is; the creator sets its
        // first visibility.
        button->setChecked((flags & kCollapsed) != 0);
    }
    button->setStyleSheet(sharedTitleStyle());
}

void xPanelTitle::slotTriggerPanel() {
    // The body's own state, not its visibility on screen: a panel that is not
    // shown yet still toggles its section.
    m_body->setVisible(m_body->isHidden());
    m_body->adjustSize();
}
