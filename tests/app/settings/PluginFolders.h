// A fixture computer for the plug-in installers and the plug-in update: its
// own HOME, settings, temp and plug-ins folders below one temp folder, small
// gzip tar packages made at test time, and a snapshot of the whole tree to
// show that nothing else changed.
#pragma once

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <archive.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ElevationStandIn.h"
#include "SampleFarm.h"
#include "TestSupport.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "session/appSession.h"
#include "settings/pluginManagerFile.h"
#include "uiRecordText.h"

namespace kivtest {

class PluginFolders : public testing::Test {
  protected:
    void SetUp() override {
        saved_[0] = tempFolder;
        saved_[1] = pluginsFolder;
        saved_[2] = settingsFolder;
        for (const char *folder : {"/home", "/tmp", "/plugins", "/settings", "/app"})
            std::filesystem::create_directories(at(folder));
        tempFolder = qat("/tmp");
        pluginsFolder = qat("/plugins");
        settingsFolder = qat("/settings");
    }
    void TearDown() override {
        tempFolder = saved_[0];
        pluginsFolder = saved_[1];
        settingsFolder = saved_[2];
    }

    // The session a plug-in check or update meets at the sample farm: the
    // farm's name and the sample account's ZRP id.
    static SessionValues sampleFarmSession() {
        SessionValues values;
        values.renderFarmName = QString::fromLatin1(sampleFarmName);
        values.zrp = SampleFarmData::zrp;
        return values;
    }

    std::string at(const std::string &relative) const { return dir_.path() + relative; }
    QString qat(const std::string &relative) const { return QString::fromStdString(at(relative)); }

    // A gzip tar package of plain files (and their folders) at `relative`.
    void package(const std::string &relative, const std::map<std::string, std::string> &files) const {
        std::vector<TarEntry> entries;
        for (const auto &file : files)
            entries.push_back({TarEntry::File, file.first, file.second});
        writeTarArchive(at(relative), ARCHIVE_FILTER_GZIP, entries);
    }
    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return "<missing>";
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // Every path below the fixture with its content ("<dir>", "<link>" for
    // those), the plug-in manager's settings folder left out.
    std::map<std::string, std::string> tree() const {
        std::map<std::string, std::string> paths;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
            const std::string path = entry.path().string();
            if (path.rfind(at("/settings"), 0) == 0) continue;
            paths[path.substr(dir_.path().size())] = entry.is_symlink()     ? "<link>"
                                                     : entry.is_directory() ? "<dir>"
                                                                            : read(path);
        }
        return paths;
    }

    // The plug-in file's values of one field, in file order.
    static QStringList stored(KIV_CONTAINER_OID oid) {
        QStringList out;
        KIV_LIST *list = loadInstalledPlugins();
        forEachPluginRecord(list, [&](KIV_CONTAINER *r) {
            out.append(recordText(r, oid));
            return true;
        });
        kivContainerListDestroy(list, __FILE__, __LINE__);
        return out;
    }

    TempDir dir_;
    // Nothing here reaches the system's elevation program: a write it would
    // need goes through the stand-in, which logs it.
    ElevationStandIn pkexec_;
    ScopedEnv home_{"HOME", (dir_.path() + "/home").c_str()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() + "/config").c_str()};
    QString saved_[3];
};

} // namespace kivtest
