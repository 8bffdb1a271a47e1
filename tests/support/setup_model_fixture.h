// Launcher model tests of the setup flow: a fresh folder that is both the
// working folder and the executable's folder, and a model with a descriptor
// of this title whose setup host is present. Suites fill the descriptor's
// callbacks after SetUp and build the model with init.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launcher/core/launcher_media.h"
#include "launcher/core/launcher_model.h"
#include "support/temp_work_dir.h"
#include "support/test_files.h"

class SetupModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        launcher_set_exe_dir_override(root_.c_str());
        model_.reset(new LauncherModel);
        d_ = LauncherDescriptor{};
        d_.title = "Quorvane";
        d_.system_display_name = "SUPER NINTENDO";
        d_.setup_host_present = 1;
    }
    void TearDown() override { launcher_set_exe_dir_override(nullptr); }
    LauncherModel *init(const char *rom = nullptr) {
        launcher_model_init(model_.get(), nullptr, &d_, rom);
        return model_.get();
    }

    TempWorkDir work_{"talvex_setupmodel_"};
    const std::string root_ = work_.path();
    std::unique_ptr<LauncherModel> model_;
    LauncherDescriptor d_;
};
