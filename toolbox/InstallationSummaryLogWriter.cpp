// The summary log's worker: one queue of changes, made in order.
#include "toolbox/InstallationSummaryLogWriter.h"

#include "platform/win32/thread_placement.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/ReplacedFilesHeld.h"

#include <utility>

namespace KovoToolbox {

InstallationSummaryLogWriter::InstallationSummaryLogWriter(InstallationSummaryLogFirstEntries entries)
{
    worker_ = std::thread([this, entries = std::move(entries)]() mutable { Work(std::move(entries)); });
    win32::KeepOffCallersCpu(worker_);
}

InstallationSummaryLogWriter::~InstallationSummaryLogWriter()
{
    try {
        Wait();
    } catch (...) {
        KovoOutput::HandleCurrentException();
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void InstallationSummaryLogWriter::Post(Change change)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (!opened_ || failed_)
        return;
    queue_.push_back(std::move(change));
    const unsigned long long ticket = ++posted_;
    changed_.notify_all();
    // A change is on disk before the caller goes on: a run killed later still leaves complete files.
    changed_.wait(guard, [this, ticket] { return saved_ >= ticket || !opened_ || failed_; });
}

bool InstallationSummaryLogWriter::Wait()
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return queue_.empty() && !busy_; });
    if (error_)
        std::rethrow_exception(std::exchange(error_, nullptr));
    return opened_;
}

void InstallationSummaryLogWriter::Work(InstallationSummaryLogFirstEntries entries)
{
    bool opened = true;
    std::exception_ptr error;
    // Changes that come together are saved together: the files are saved once the queue is empty, before anyone
    // waiting is let go.
    log_.HoldSaves();
    // The files a save replaces are freed once the poster goes on, not while it waits.
    ReplacedFilesHeld replaced;
    try {
        opened = WriteFirstEntries(log_, entries);
    } catch (...) {
        error = std::current_exception();
    }
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        opened_ = opened_ && opened;
        if (!opened_)
            queue_.clear();
        if (error) {
            failed_ = true;
            if (!error_)  // a held save that fails after a failed change: the change's error is the one passed on
                error_ = error;
            error = nullptr;
            queue_.clear();
        }
        if (queue_.empty() && log_.HasUnsavedChanges()) {
            guard.unlock();
            try {
                log_.SaveHeld();
            } catch (...) {
                error = std::current_exception();
            }
            guard.lock();
            continue;
        }
        busy_ = false;
        saved_ = made_;
        changed_.notify_all();
        if (replaced.Holding()) {
            guard.unlock();
            replaced.Release();
            guard.lock();
        }
        changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        Change change = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        guard.unlock();
        try {
            change(log_);
        } catch (...) {
            error = std::current_exception();
        }
        guard.lock();
        ++made_;
    }
}

bool InstallationSummaryLogWriter::WriteFirstEntries(InstallationSummaryLog& log,
                                                     const InstallationSummaryLogFirstEntries& entries)
{
    if (!log.Open())
        return false;
    log.AddEvent(L"eventType", entries.eventType.c_str());
    log.AddEvent(L"returnCode", L"-1");
    log.AddInstallEvent(L"distribution", entries.distribution.c_str());
    log.WriteDetails();
    if (entries.hasIdentification)
        log.AddDistribution(entries.guid.c_str(), entries.packageGuid.c_str(), entries.version.c_str(),
                            entries.type.c_str(), entries.language.c_str(), entries.volume.c_str(),
                            entries.exePath.c_str(), entries.updateInfoFile.c_str());
    log.AddTimeStamps(L"start", entries.start.c_str());
    return true;
}

}  // namespace KovoToolbox
