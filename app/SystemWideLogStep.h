// One step of the run in the summary log: the changes made while it lives reach the files in one save.
#pragma once

#include "app/OrlaInstallerApp.h"

class SystemWideLogStep {
public:
    explicit SystemWideLogStep(COrlaInstallerApp* app) : app_(app)
    {
        if (app_)
            app_->BeginSystemWideLogStep();
    }
    ~SystemWideLogStep()
    {
        if (app_)
            app_->EndSystemWideLogStep();
    }
    SystemWideLogStep(const SystemWideLogStep&) = delete;
    SystemWideLogStep& operator=(const SystemWideLogStep&) = delete;

private:
    COrlaInstallerApp* app_;
};
