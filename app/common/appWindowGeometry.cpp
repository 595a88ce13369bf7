// Window geometry in the settings store: only a rectangle inside the
// default screen is stored or applied, so a window never opens off screen.
#include "common/appWindowGeometry.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QString>
#include <QWidget>

namespace {

QSettings *geometrySettings = nullptr;

QRect defaultScreenGeometry() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry() : QRect();
}

// Inside the screen in the sense both geometry calls use: every value below
// the screen's width or height (signed comparisons).
bool insideScreen(const QRect &rect, const QRect &screen) {
    return rect.x() < screen.width() && rect.y() < screen.height() && rect.width() < screen.width() &&
           rect.height() < screen.height();
}

int storedInt(const QString &key) {
    return geometrySettings->value(key, 0).toInt();
}

} // namespace

void setGeometrySettings(QSettings *settings) {
    geometrySettings = settings;
}

void restoreWindowGeometry(const QString &name, QWidget *window) {
    if (geometrySettings == nullptr || window == nullptr) {
        return;
    }
    const QRect stored(storedInt(name + QLatin1String(".x")), storedInt(name + QLatin1String(".y")),
                       storedInt(name + QLatin1String(".width")), storedInt(name + QLatin1String(".height")));
    const QRect screen = defaultScreenGeometry();
    if (insideScreen(stored, screen)) {
        // A 0 means "never stored" as much as "at the edge": the window keeps its default place.
        if (stored.x() != 0 && stored.y() != 0 && stored.width() != 0 && stored.height() != 0) {
            window->setGeometry(stored);
        }
        return;
    }
    window->move((screen.width() - window->width()) / 2, (screen.height() - window->height()) / 2);
}

void saveWindowGeometry(const QString &name, QWidget *window) {
    if (geometrySettings == nullptr || window == nullptr) {
        return;
    }
    const QRect rect = window->geometry();
    if (!insideScreen(rect, defaultScreenGeometry())) {
        return;
    }
    geometrySettings->setValue(name + QLatin1String(".x"), rect.x());
    geometrySettings->setValue(name + QLatin1String(".y"), rect.y());
    geometrySettings->setValue(name + QLatin1String(".width"), rect.width());
    geometrySettings->setValue(name + QLatin1String(".height"), rect.height());
}

void resetWindowGeometry() {
    if (geometrySettings == nullptr) {
        return;
    }
    static const char *const parts[] = {".x", ".y", ".width", ".height"};
    for (const QString &key : geometrySettings->childKeys()) {
        for (const char *part : parts) {
            if (key.contains(QLatin1String(part))) {
                geometrySettings->remove(key);
                break;
            }
        }
    }
}

void restoreDialogGeometry(const QString &name, QWidget *dialog) {
    restoreWindowGeometry(name, dialog);
}

void saveDialogGeometry(const QString &name, QWidget *dialog) {
    saveWindowGeometry(name, dialog);
}
