// What the job form tests share: a clean registry store and session, the
// form opened on a job description (with the type's real template schema or
// a template given), and the form's rows read back in their order.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../SessionFixture.h"
#include "KivraneOptions.h"
#include "KivraneRegistry.h"
#include "api/cloudApiJobParts.h"
#include "QtTestSupport.h"
#include "TestSupport.h"
#include "plugins/appTemplateSchema.h"
#include "forms/jobFormGeneric.h"
#include "session/settingsRecord.h"
#include "uiRecordText.h"
#include "common/appWindowParts.h"
#include "session/appRegistry.h"
#include "xPanelsWidget.h"

namespace kivtest {

// One row of a form as a user sees it.
struct FormRow {
    std::string name; // the row's name, or "?" + its label for rows without one
    std::string kind; // combo, line, folder, spin, check, slider, button, text, table
    bool enabled;
    bool visible; // not hidden by the form (a collapsed section still counts as visible)
};

class JobFormTest : public testing::Test {
  protected:
    void SetUp() override {
        initVantorelResources();
        // The option lists copy rows of the registered table (a second registration adds nothing).
        kivOptionsInit(nullptr, nullptr, krvCloudOptionTableRegister);
        // The values the form reads from the registry store, as a first start has them.
        const char *key = programRegistryKey();
        for (const char *name :
             {"FormPreviousOutputDir", "videoOutputDir", "videoResolution", "videoFrameRate", "videoFormat"})
            kivRegistrySetString(key, name, "");
        kivRegistrySetBool(key, "appendSceneNameToOutput", 0);
        kivRegistrySetBool(key, "videoOnly", 0);
        kivRegistrySetValue(key, "videoQuality", 23);
        // The session's lists as before any login; other tests may have left theirs.
        setRenderPoolList(nullptr, 0);
        setSessionList2(nullptr);
        if (!settingsContainer) loadSettingsFile();
        setRecordText(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER, QString());
    }
    void TearDown() override {
        setRecordText(settingsContainer, KRV_SETTINGS_OUTPUT_FOLDER, QString());
        setRenderPoolList(nullptr, 0);
        setSessionList2(nullptr);
    }

    static QJsonObject realTemplate(TEMPLATE_ID templateId) {
        QJsonObject object;
        applicationTemplateJson(object, templateId, 1);
        return object;
    }
    std::unique_ptr<DialogJobForm> open(TEMPLATE_ID templateId, const QJsonObject &request,
                                        const QJsonObject &templateObject = QJsonObject()) {
        PluginSession session;
        session.sessionId = QStringLiteral("S1");
        session.templateId = templateId;
        session.pluginVersion = QStringLiteral("1.0");
        return std::make_unique<DialogJobForm>(
            session, request, templateObject.isEmpty() ? realTemplate(templateId) : templateObject);
    }
    QString folder(const char *name) {
        const std::string path = work_.file(name);
        QDir().mkpath(QString::fromStdString(path));
        return QString::fromStdString(path);
    }

  public:
    // The rows in their order, section by section.
    static std::vector<FormRow> rows(DialogJobForm &form) {
        QMap<QWidget *, QString> names;
        for (const QString &name : form.namedWidgetNames())
            names.insert(form.namedWidget(name), name);
        names.insert(form.panel()->checkBoxWidget(QStringLiteral("appendSceneNameToOutput")),
                     QStringLiteral("appendSceneNameToOutput"));
        std::vector<FormRow> result;
        for (QGroupBox *body : form.panel()->findChildren<QGroupBox *>()) {
            auto *grid = qobject_cast<QGridLayout *>(body->layout());
            if (!grid) continue;
            for (int row = 0; row < grid->rowCount(); ++row) {
                QLayoutItem *item = grid->itemAtPosition(row, 1);
                if (!item) item = grid->itemAtPosition(row, 0);
                QWidget *widget = item ? item->widget() : nullptr;
                if (!widget) continue;
                QLayoutItem *labelItem = grid->itemAtPosition(row, 0);
                auto *label = labelItem ? qobject_cast<QLabel *>(labelItem->widget()) : nullptr;
                FormRow r;
                r.name = names.contains(widget) ? names.value(widget).toStdString()
                                                : "?" + (label ? label->text().toStdString() : std::string());
                const bool browse = grid->itemAtPosition(row, 2) &&
                                    qobject_cast<QPushButton *>(grid->itemAtPosition(row, 2)->widget());
                r.kind = qobject_cast<QComboBox *>(widget)     ? "combo"
                         : qobject_cast<QLineEdit *>(widget)   ? (browse ? "folder" : "line")
                         : qobject_cast<QSpinBox *>(widget)    ? "spin"
                         : qobject_cast<QCheckBox *>(widget)   ? "check"
                         : qobject_cast<QSlider *>(widget)     ? "slider"
                         : qobject_cast<QPushButton *>(widget) ? "button"
                         : qobject_cast<QTableView *>(widget)  ? "table"
                         : qobject_cast<QLabel *>(widget)      ? "text"
                                                               : "other";
                r.enabled = widget->isEnabled();
                r.visible = !widget->isHidden();
                result.push_back(r);
            }
        }
        return result;
    }
    // The rows' names joined with ",".
    static std::string rowNames(DialogJobForm &form) {
        std::string text;
        for (const FormRow &row : rows(form))
            text += (text.empty() ? "" : ",") + row.name;
        return text;
    }
    static const FormRow *findRow(const std::vector<FormRow> &all, const std::string &name) {
        for (const FormRow &row : all)
            if (row.name == name) return &row;
        return nullptr;
    }

  protected:
    TempConfigHome config_;
    TempDir work_;
    SessionScope session_;
};

} // namespace kivtest
