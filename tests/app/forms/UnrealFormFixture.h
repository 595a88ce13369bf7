// What the Unreal Engine form and editor tests share: whole rows (every
// member a row carries, so that the first one read fixes every field), the
// plug-in's sequences, and the form opened over the plug-in port with its
// tables filled.
#pragma once

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTableView>

#include "CTableViewModel.h"
#include "KivraneContainerMap.h"
#include "PluginFormFixture.h"
#include "forms/jobFormUnreal.h"

namespace kivtest {

// One level sequence as the plug-in sends it.
inline QJsonObject unrealSequence(int index) {
    return QJsonObject{
        {"sequence", QStringLiteral("/Game/Seq/Shot%1.Shot%1").arg(index)},
        {"map", "/Game/Maps/Main.Main"},
        {"startFrame", 1},
        {"endFrame", 10},
        {"stepFrame", 1},
        {"imageWidth", 1920},
        {"imageHeight", 1080},
        {"frameRate", "24"},
        {"imageFormat", "png"},
        {"zeroPadFrameNumbers", 4},
        {"imagePrefix", "shot"},
        {"outputFolder", "{project_dir}/Saved/MovieRenders"},
        {"jobId", QStringLiteral("Job%1").arg(index)},
    };
}

// A whole row as the form keeps it, with the given members changed.
inline QJsonObject unrealRow(const QString &jobId, const QJsonObject &changes = QJsonObject()) {
    QJsonObject row = unrealSequence(1);
    const QJsonObject added{
        {"jobId", jobId},
        {"unrealJobId", "Job1"},
        {"jobSubmitDate", 100},
        {"renderQueue", 3},
        {"pool", ""},
        {"renderOutput", 1},
        {"renderOutputType", "SEQUENCE"},
        {"videoEnable", false},
        {"videoOnly", false},
        {"videoFrameRate", ""},
        {"videoFormat", ""},
        {"videoResolution", ""},
        {"videoEncoder", ""},
        {"videoOutputDir", ""},
        {"videoPreset", ""},
        {"videoFilter", ""},
        {"videoTimestamp", ""},
        {"videoQuality", 23},
        {"videoUseSequenceResolution", false},
        {"videoUseCustomResolution", false},
        {"videoUseCustomWidth", 0},
        {"videoUseCustomHeight", 0},
        {"videoUseSequenceOutput", true},
        {"videoSkipBrame", false},
        {"videoUseGpu", false},
        {"videoSetDetails", false},
        {"videoSpeed", "0.0"},
        {"jobDescription", "Sequence render for '/Game/Seq/Shot1.Shot1'"},
        {"sceneName", "Shot1"},
        {"sequenceName", "Shot1"},
        {"mapName", "Main"},
    };
    for (auto it = added.begin(); it != added.end(); ++it)
        row.insert(it.key(), it.value());
    for (auto it = changes.begin(); it != changes.end(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

inline std::string compact(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

class UnrealFormTest : public PluginFormTest {
  protected:
    void SetUp() override {
        PluginFormTest::SetUp();
        project_ = QString::fromStdString(work_.file("Proj")) + QLatin1Char('/');
        QDir().mkpath(project_);
    }
    QString recentFolder() const { return project_ + QStringLiteral("RenderAssets/RecentJobs"); }

    // Logs in with queues 3, 5 and 7 open and the pools cpu and gpu.
    bool open(const std::function<void(SessionValues &)> &more = nullptr) {
        return openSession("UnrealEngine", [more](SessionValues &values) {
            values.renderQueuePriorityMask = (1u << 3) | (1u << 5) | (1u << 7);
            values.nodeHostName = QStringLiteral("another-computer");
            if (more) more(values);
        });
    }
    QJsonObject request(int sequences) const {
        QJsonArray list;
        for (int i = 1; i <= sequences; ++i)
            list.append(unrealSequence(i));
        return QJsonObject{{"projectFolder", project_},
                           {"sceneFile", project_ + QStringLiteral("Game.uproject")},
                           {"appProfile", "Unreal 5.3"},
                           {"sequenceList", list}};
    }
    // Writes rows as recent-job files, as an earlier form would have.
    void storeRows(const QList<QJsonObject> &rows) const {
        QDir().mkpath(recentFolder());
        for (const QJsonObject &row : rows)
            writeFile(unrealRecentJobPath(recentFolder(), row.value("jobId").toString()).toStdString(),
                      compact(row));
    }
    // The row a recent-job file holds; empty when there is none.
    QJsonObject storedRow(const QString &jobId) const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(readFile(
                                           unrealRecentJobPath(recentFolder(), jobId).toStdString())))
            .object();
    }
    QStringList recentFiles() const { return QDir(recentFolder()).entryList(QDir::Files, QDir::Name); }
    static bool rowsIn(CTableViewModel *model, int count) {
        return model && QTest::qWaitFor([&] { return model->rowCount() == count; }, 30000);
    }
    // Opens the form and waits until its tables hold the rows.
    DialogJobFormUnrealEngine *openUnreal(const QJsonObject &request, int activeRows, int recentRows) {
        auto *form = openForm<DialogJobFormUnrealEngine>(request);
        if (!form) return nullptr;
        if (activeRows && !rowsIn(form->activeModel(), activeRows)) return nullptr;
        if (recentRows && !rowsIn(form->recentModel(), recentRows)) return nullptr;
        return form;
    }
    static QJsonObject rowOf(DialogJobFormUnrealEngine *form, CTableViewModel *model, const QString &jobId) {
        KIV_CONTAINER *row = model->findByString(form->containerMap().fieldId("jobId"), jobId);
        return row ? unrealRowJson(form->containerMap(), row) : QJsonObject();
    }
    // Selects the rows of these job ids in the model's view (and no other).
    static void select(DialogJobFormUnrealEngine *form, CTableViewModel *model, const QStringList &jobIds) {
        QTableView *view = model->view();
        view->clearSelection();
        const KIV_CONTAINER_OID jobId = form->containerMap().fieldId("jobId");
        for (int r = 0; r < view->model()->rowCount(); ++r) {
            const QModelIndex index = view->model()->index(r, 0);
            KIV_CONTAINER *row = model->containerAt(index);
            const char *id = row ? KIV_CONTAINER_GET_STR(row, jobId) : nullptr;
            if (id && jobIds.contains(QString::fromUtf8(id)))
                view->selectionModel()->select(index,
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    QString project_;
};

} // namespace kivtest
