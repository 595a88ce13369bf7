#include "common/appWindowParts.h"

#include <QHeaderView>
#include <QTableView>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTextStream>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>
#include <vector>

#include "KivraneCStore.h"
#include "KivraneEncrypt.h"
#include "KivraneRegistry.h"
#include "KivraneSystem.h"
#include "KivraneUtils.h"
#include "KivraneToken.h"
#include "cloudApiUtil.h"
#include "common/appMessageBox.h"
#include "session/appSession.h"
#include "session/appSessionState.h"
#include "session/settingsRecord.h"
#include "korvalin.h"
#include "uiFormat.h"
#include "xPanelsWidget.h"

namespace {

QSettings *geometrySettings = nullptr;

constexpr unsigned kBuildNumber = 149;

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

static bool registerVantorelResources() {
    Q_INIT_RESOURCE(vantorel);
    return true;
}

void initVantorelResources() {
    static const bool registered = registerVantorelResources();
    (void)registered;
}

QString loadStyleSheet() {
    return readTextFile(QStringLiteral(":/icons/resources/darktheme-windows.css"));
}

QString readTextFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QString();
    }
    QTextStream stream(&file);
    QString text;
    QString line;
    while (stream.readLineInto(&line)) {
        text += line;
    }
    return text;
}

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

void showStatusMessage(const QString &title, KRV_CLOUD_STATUS status, int farmStatus,
                       const QString &farmVersion, QWidget *parent) {
    if (status == KRV_CLOUD_STATUS_TRANSFER_ABORT) {
        return;
    }
    KivraneCStore store;
    QString text = QString::fromUtf8(krvCloudStatusText(status, &store));
    if (status == KRV_CLOUD_STATUS_FARM_OFFLINE) {
        text = QString::asprintf("%s (code:%u): Render farm service is currently offline.\n\nReason: %s\n",
                                 krvCloudStatusName(status), status, krvFarmStatusText(farmStatus));
    } else if (status == KRV_CLOUD_STATUS_SOFTWARE_MISMATCH ||
               status == KRV_CLOUD_STATUS_SOFTWARE_UPDATE_OPTION) {
        text = QString::asprintf(
            "%s (code:%u): Vantorel version mismatch.\n\nYour version: %s\nRender farm "
            "service version: %s\n\nPlease download correct version from your render farm "
            "service provider.\n",
            krvCloudStatusName(status), status, krvCloudClientVersion(), farmVersion.toUtf8().constData());
    }
    openInformationBox(parent, title, text);
}

xPanelsWidget *addJobFormPanel(QScrollArea *scrollArea, QWidget *parent) {
    scrollArea->setStyleSheet(QStringLiteral("background-color:rgb(56,56,56);"));
    auto *panel = new xPanelsWidget(parent);
    panel->attachToScrollArea(scrollArea);
    panel->setLabelWidth(215);
    panel->setFolderIconPath(QStringLiteral(":/icons/resources/folder.png"));
    panel->setSecondIconPath(QStringLiteral(":/icons/resources/folder.png"));
    panel->setLineEditStyle(QStringLiteral("background-color: rgb(40,40,40);"));
    panel->setLabelStyle(QStringLiteral("background-color: rgb(90,90,90);"));
    panel->setComboBoxStyle(QStringLiteral("background-color: rgb(40,40,40);"));
    panel->setSpinBoxStyle(QStringLiteral("background-color: rgb(40,40,40);"));
    panel->setCheckBoxStyle(QStringLiteral("background-color: rgb(90,90,90);"));
    return panel;
}

void addFootageRows(xPanelsWidget *panel, xPanelSection *section, QMap<QString, QWidget *> *widgets) {
    widgets->insert(QStringLiteral("assetList"), panel->addTableView(section, QStringLiteral("assetList")));
    widgets->insert(QStringLiteral("FootageData"), panel->addLabel(section, QStringLiteral("FootageData"),
                                                                   QStringLiteral("Footage details"), 2));
    QProgressBar *bar =
        panel->addProgressBar(section, QStringLiteral("FootageProgressBar"), QString(), QString());
    bar->setStyleSheet(QStringLiteral(
        "height: 1px;border: 3px solid rgb(60,60,60); border-radius: 0px;background-color: #303030; "
        "text-align: center;}QProgressBar::chunk {background-color: rgb(45,140,235);margin: 0.9px; "
        "border-radius: 1px;"));
    bar->setTextVisible(false);
    widgets->insert(QStringLiteral("FootageProgressBar"), bar);
}

TitleRow addTitleRow(QWidget *window, QBoxLayout *layout, const QString &suffix) {
    TitleRow row;
    row.layout = new QHBoxLayout;
    row.layout->setContentsMargins(0, 0, 0, 0);
    row.logo = new QLabel(window);
    row.logo->setObjectName(QStringLiteral("labelLogo") + suffix);
    row.logo->setFixedSize(24, 24);
    row.logo->setScaledContents(true);
    row.title = new QLabel(window);
    row.title->setObjectName(QStringLiteral("labelTitle") + suffix);
    row.button = new QPushButton(window);
    row.button->setObjectName(QStringLiteral("pushButtonMinimize") + suffix);
    row.button->setFixedSize(24, 24);
    row.button->setIconSize(QSize(24, 24));
    row.layout->addWidget(row.logo);
    row.layout->addWidget(row.title, 1);
    row.layout->addWidget(row.button);
    layout->addLayout(row.layout);
    return row;
}

TitleRow addJobFormTitleRow(QWidget *window, QBoxLayout *layout, const QString &suffix) {
    const TitleRow row = addTitleRow(window, layout, suffix);
    row.logo->setPixmap(QPixmap(QStringLiteral(":/icons/resources/vantorel_logo_03_64x64.png")));
    row.title->setText(QStringLiteral("Job Submission Form"));
    row.title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return row;
}

JobIdRow addJobIdRow(QWidget *window, QBoxLayout *layout, const QString &logoPath, const QString &text) {
    JobIdRow row;
    auto *rowLayout = new QHBoxLayout();
    row.logo = new QLabel(window);
    row.logo->setObjectName(QStringLiteral("labelLogo_4"));
    row.logo->setFixedSize(75, 75);
    row.logo->setScaledContents(true);
    row.logo->setPixmap(QPixmap(logoPath));
    row.title = new QLabel(text, window);
    row.title->setObjectName(QStringLiteral("labelTitleJobId"));
    rowLayout->addWidget(row.logo);
    rowLayout->addWidget(row.title, 1);
    layout->addLayout(rowLayout);
    return row;
}

QScrollArea *addWindowScrollArea(QWidget *window, QBoxLayout *layout) {
    auto *scrollArea = new QScrollArea(window);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setWidgetResizable(true);
    layout->addWidget(scrollArea, 1);
    return scrollArea;
}

ButtonRow addButtonRow(QDialog *dialog, QBoxLayout *layout, const QString &acceptText,
                       const QString &acceptName, const QString &cancelName) {
    ButtonRow row;
    auto *rowLayout = new QHBoxLayout();
    row.accept = new QPushButton(acceptText, dialog);
    row.accept->setObjectName(acceptName);
    row.cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    row.cancel->setObjectName(cancelName);
    rowLayout->addWidget(row.accept);
    rowLayout->addStretch(1);
    rowLayout->addWidget(row.cancel);
    layout->addLayout(rowLayout);
    QObject::connect(row.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

void buildTitleBar(int windowKind, TEMPLATE_ID templateId, QLabel *logo, const QString &title,
                   QLabel *titleLabel, QAbstractButton *button, QObject *eventFilter) {
    const QString background =
        templateId == 39 ? QStringLiteral("rgb(21,21,21)") : QStringLiteral("rgb(120,120,120)");
    const QString textColor = QStringLiteral("rgb(255,255,255)");
    const QString labelStyle =
        QStringLiteral(
            "QLabel {font-family:Arial;font-weight:bold;font-size:15px;color:%1;background-color:%2;}")
            .arg(textColor, background);
    QIcon icon;
    icon.addFile(windowKind == 3 ? QStringLiteral(":/icons/resources/close_icon.png")
                                 : QStringLiteral(":/icons/resources/minimize_icon.png"),
                 QSize(), QIcon::Normal, QIcon::Off);
    if (logo != nullptr) {
        logo->setPixmap(QPixmap(QStringLiteral(":/icons/resources/tsm_app_icon_32x32.png")));
    }
    if (titleLabel != nullptr) {
        titleLabel->setText(QStringLiteral("User: %1 - %2").arg(sessionState()->username, title));
        titleLabel->setStyleSheet(labelStyle);
    }
    if (button != nullptr) {
        button->setIcon(icon);
        if (eventFilter != nullptr) {
            button->installEventFilter(eventFilter);
        }
    }
}

QString versionText() {
    return QString::asprintf("%s.%u", krvCloudClientVersion(), kBuildNumber);
}

QString buildFingerprint() {
    static const QString fingerprint = [] {
        KivraneCStore store;
        const char *sha1 = kivEncryptSha1File(kivModulePath(&store), &store);
        const char *crc = sha1 ? kivCrc32Text(sha1, &store) : nullptr;
        return QString::fromLatin1(crc ? crc : "").toUpper();
    }();
    return fingerprint;
}

uint32_t programFileTime() {
    static const uint32_t seconds = [] {
        KivraneCStore store;
        const char *path = kivModulePath(&store);
        return path ? uint32_t(QFileInfo(QString::fromUtf8(path)).lastModified().toSecsSinceEpoch()) : 0u;
    }();
    return seconds;
}

QString loginTitleText() {
    return sessionState()->renderFarmName;
}

QColor stateColor(int state) {
    static const QRgb colours[] = {
        qRgb(204, 204, 255), // Queued
        qRgb(255, 0, 0),     // Error
        qRgb(0, 225, 0),     // Rendering
        qRgb(204, 255, 153), // Suspended
        qRgb(255, 153, 102), // Preempted
        qRgb(204, 255, 153), // Resumed
        qRgb(204, 255, 153), // Delayed
        qRgb(170, 255, 205), // Completed
        qRgb(204, 255, 153), // Waiting
        qRgb(0, 225, 0),     // Offload Processing
        qRgb(255, 153, 102), // Cancelled
        qRgb(204, 255, 153), // Dependency Wait
        qRgb(0, 225, 0),     // Skip Frame Check
    };
    if (state < 0 || state >= static_cast<int>(std::size(colours))) {
        return QColor();
    }
    return QColor(colours[state]);
}

QColor stateColorDark(int state) {
    if (state < 0 || state > 12) {
        return QColor();
    }
    if (state == 1) {
        return QColor(255, 0, 0);
    }
    if (state == 2 || state == 9 || state == 12) {
        return QColor(45, 140, 235);
    }
    return QColor(60, 60, 60);
}

QColor stateTextColor(int state) {
    if (state < 0 || state > 9) {
        return QColor();
    }
    return QColor(255, 255, 255);
}

QColor colorFromRgba(uint32_t rgba) {
    return QColor((rgba >> 24) & 0xFF, (rgba >> 16) & 0xFF, (rgba >> 8) & 0xFF, rgba & 0xFF);
}

QIcon gpuRendererIcon(int renderer) {
    static const char *const paths[] = {
        ":/icons/gpu-icon.png",      ":/icons/redshift-logo.png", ":/icons/gpu-iray.png",
        ":/icons/gpu-otoy.png",      ":/icons/gpu-amd.png",       ":/icons/blender.png",
        ":/icons/gpu-furryball.png", ":/icons/gpu-thea.png",
    };
    if (renderer < 0 || renderer >= static_cast<int>(std::size(paths))) {
        return QIcon();
    }
    return QIcon(QString::fromLatin1(paths[renderer]));
}

QString applicationIconPath(int templateId) {
    const char *path = ":/icons/question.png";
    switch (templateId) {
    case 0:
    case 9:
        path = ":/images/krv_splash.png";
        break;
    case 1:
        path = ":/icons/maya_icon.png";
        break;
    case 2:
        path = ":/icons/blender.png";
        break;
    case 3:
        path = ":/icons/3dsmax_icon";
        break;
    case 4:
        path = ":/icons/mray.bmp";
        break;
    case 5:
    case 24:
        path = ":/icons/realflow.png";
        break;
    case 6:
        path = ":/icons/elecard.bmp";
        break;
    case 7:
        path = ":/icons/handbrake.png";
        break;
    case 8:
        path = ":/icons/Adobe After Effects.png";
        break;
    case 10:
        path = ":/icons/renderman.bmp";
        break;
    case 11:
    case 28:
        path = ":/icons/lightwave.png";
        break;
    case 12:
        path = ":/icons/fprime.bmp";
        break;
    case 13:
        path = ":/icons/rendition.bmp";
        break;
    case 14:
        path = ":/icons/tg4.jpg";
        break;
    case 15:
        path = ":/icons/fusion5.bmp";
        break;
    case 16:
        path = ":/icons/maxwell.png";
        break;
    case 17:
    case 38:
        path = ":/icons/c4d.png";
        break;
    case 18:
        path = ":/icons/v-ray.jpg";
        break;
    case 19:
        path = ":/icons/messiah.bmp";
        break;
    case 20:
        path = ":/icons/vue.png";
        break;
    case 21:
        path = ":/icons/xsi_icon.png";
        break;
    case 22:
        path = ":/icons/modo-icon.png";
        break;
    case 23:
        path = ":/icons/nuke.png";
        break;
    case 25:
        path = ":/icons/air.bmp";
        break;
    case 26:
        path = ":/icons/ffmpeg.bmp";
        break;
    case 27:
        path = ":/icons/djv.bmp";
        break;
    case 29:
        path = ":/icons/red_cinema.png";
        break;
    case 30:
        path = ":/icons/arnold.png";
        break;
    case 31:
        path = ":/icons/synchro-logo.png";
        break;
    case 32:
        path = ":/icons/redshift-logo.png";
        break;
    case 33:
        path = ":/icons/houdini_icon.png";
        break;
    case 34:
        path = ":/icons/keyshot_logo.png";
        break;
    case 35:
        path = ":/icons/daz3d_icon.png";
        break;
    case 36:
    case 37:
        path = ":/icons/otoy-logo.png";
        break;
    case 39:
        path = ":/icons/unreal.png";
        break;
    default:
        break;
    }
    return QString::fromLatin1(path);
}

QIcon applicationIcon(int templateId) {
    // Only ever appended to; a type whose image is missing keeps its null icon.
    static std::vector<std::pair<int, QIcon>> cache;
    for (const auto &entry : cache) {
        if (entry.first == templateId) {
            return entry.second;
        }
    }
    const QPixmap pixmap = QIcon(applicationIconPath(templateId)).pixmap(16, 16, QIcon::Normal, QIcon::Off);
    cache.emplace_back(templateId, QIcon(pixmap));
    return cache.back().second;
}

QIcon templateIcon(TEMPLATE_ID templateId) {
    // Made once per type: the job tables ask for it in every cell they paint
    // or measure, and a new icon reads its image file again. GUI thread only,
    // as applicationIcon.
    static std::vector<std::pair<int, QIcon>> cache;
    for (const auto &entry : cache)
        if (entry.first == int(templateId)) return entry.second;
    const char *path = ":/icons/resources/vantorel_logo_128x128.png";
    switch (templateId) {
    case 1:
        path = ":/icons/resources/template_icon_maya.png";
        break;
    case 2:
        path = ":/icons/resources/template_icon_blender.png";
        break;
    case 3:
        path = ":/icons/resources/template_icon_3dsmax.png";
        break;
    case 8:
        path = ":/icons/resources/template_icon_ae.png";
        break;
    case 17:
        path = ":/icons/resources/template_icon_c4d.png";
        break;
    case 28:
        path = ":/icons/resources/template_icon_lightwave.png";
        break;
    case 33:
        path = ":/icons/resources/template_icon_houdini.png";
        break;
    case 34:
        path = ":/icons/resources/template_icon_keyshot.png";
        break;
    case 39:
        path = ":/icons/resources/unreal.png";
        break;
    default:
        break;
    }
    cache.emplace_back(int(templateId), QIcon(QString::fromLatin1(path)));
    return cache.back().second;
}

QLabel *namedLabel(QWidget *parent, const char *name, const char *text) {
    auto *label = new QLabel(QString::fromLatin1(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QFrame *sunkenLine(QWidget *parent) {
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("line"));
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
    return frame;
}

void setLabelImage(QLabel *label, const unsigned char *bytes, size_t count) {
    if (label == nullptr) {
        return;
    }
    QImage image;
    if (bytes == nullptr || count > static_cast<size_t>(INT_MAX) ||
        !image.loadFromData(bytes, static_cast<int>(count))) {
        qWarning("ERROR");
        label->setPixmap(QPixmap());
        return;
    }
    label->setPixmap(QPixmap::fromImage(image).scaledToWidth(label->width(), Qt::SmoothTransformation));
}

QString formatThousands64(uint64_t value) {
    return formatThousands(value);
}

QString formatThousands32(uint32_t value) {
    return formatThousands(value);
}

QString styledSpan(const QString &style, const QString &text) {
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
}

QString joinStringList(const QStringList &items, const QString &separator) {
    return items.join(separator);
}

QStringList splitString(const QString &text, const QString &delimiters) {
    QStringList pieces;
    KIV_TOKEN *token = kivTokenCreate(text.toUtf8().constData(), delimiters.toUtf8().constData());
    if (token == nullptr) {
        return pieces;
    }
    for (const char *piece = kivTokenFirst(token); piece != nullptr; piece = kivTokenNext(token)) {
        pieces.append(QString::fromUtf8(piece));
    }
    kivTokenFree(token);
    return pieces;
}

QStringList placeholderNames(const QString &text) {
    static const QRegularExpression placeholder(QStringLiteral("<([^>]+)>"));
    QStringList names;
    QRegularExpressionMatchIterator matches = placeholder.globalMatch(text);
    while (matches.hasNext()) {
        names.append(QLatin1Char('<') + matches.next().captured(1).trimmed() + QLatin1Char('>'));
    }
    return names;
}

void sortComboBoxItems(QComboBox *comboBox) {
    if (comboBox == nullptr || comboBox->count() == 0) {
        return;
    }
    struct Item {
        QString text;
        QIcon icon;
        QVariant data;
    };
    const QString current = comboBox->currentText();
    std::vector<Item> items;
    QStringList texts;
    for (int i = 0; i < comboBox->count(); ++i) {
        items.push_back({comboBox->itemText(i), comboBox->itemIcon(i), comboBox->itemData(i, Qt::UserRole)});
        texts.append(comboBox->itemText(i));
    }
    std::sort(texts.begin(), texts.end());
    comboBox->clear();
    for (const QString &text : texts) {
        const auto first =
            std::find_if(items.begin(), items.end(), [&](const Item &item) { return item.text == text; });
        comboBox->addItem(first->icon, text, first->data);
    }
    const int selected = comboBox->findText(current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (selected >= 0) {
        comboBox->setCurrentIndex(selected);
    }
}

void logJsonObject(const QJsonObject &object) {
    qDebug().noquote() << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

void openInFileBrowser(const QString &path) {
    const QString nativePath = QDir::toNativeSeparators(path);
    qDebug().noquote() << QStringLiteral("pathpathpath: ") + nativePath;
    const QFileInfo info(nativePath);
    if (!info.exists()) {
        return;
    }
    const QString folder = info.isDir() ? info.filePath() : info.absolutePath();
    // A local path has no URL scheme here; only a text that names one is tried as a URL first.
    const QUrl url(folder);
    if (!url.scheme().isEmpty() && QDesktopServices::openUrl(url)) {
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

const char *programRegistryKey() {
    return programRegistry ? programRegistry->keyPath : "SOFTWARE\\Tessmark\\Vantorel";
}

QString registryText(const char *name) {
    KivraneCStore store;
    const char *value = kivRegistryGetString(programRegistryKey(), name, &store);
    return QString::fromUtf8(value ? value : "");
}

bool setRegistryText(const char *name, const QString &text) {
    return kivRegistrySetString(programRegistryKey(), name, text.toUtf8().constData()) == 1;
}

namespace {
std::function<void(const QUrl &)> &addressOpener() {
    static std::function<void(const QUrl &)> opener;
    return opener;
}
} // namespace

void setAddressOpener(std::function<void(const QUrl &)> opener) {
    addressOpener() = std::move(opener);
}

bool openFarmAddress(const QString &address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    if (addressOpener())
        addressOpener()(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

void applyHostTableStyle(QTableView *table) {
    table->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: rgb(47,47,47); color: white; };"));
    table->setStyleSheet(QStringLiteral(
        "background-color: rgb(36,36,36); color:rgb(255,255,255);alternate-background-color: "
        "rgb(47,47,47);selection-background-color: rgb(45,140,235);selection-color: rgb(255,255,255);"));
}

// ---- Scratch folder --------------------------------------------------------

namespace {

std::function<uint64_t(const QString &)> &freeBytesReader() {
    static std::function<uint64_t(const QString &)> reader;
    return reader;
}

} // namespace

bool checkScratchFreeSpace(const QString &folder, QWidget *parent) {
    const uint64_t freeBytes =
        freeBytesReader() ? freeBytesReader()(folder) : kivDiskFreeBytes(folder.toUtf8().constData());
    if ((freeBytes >> 30) >= kScratchMinimumGb) return true;
    openInformationBox(parent, parent ? parent->windowTitle() : QString(),
                       QStringLiteral("Scratch folder:\n\n '%1'\n\n has less free diskspace than the "
                                      "required minimum size of %2 GBs !!\n\nPlease change scratch "
                                      "path in settings\n")
                           .arg(folder)
                           .arg(kScratchMinimumGb));
    return false;
}

void setScratchFreeBytesReader(std::function<uint64_t(const QString &folder)> reader) {
    freeBytesReader() = std::move(reader);
}
