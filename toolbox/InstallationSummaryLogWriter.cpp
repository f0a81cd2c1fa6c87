// The summary log's worker: one queue of changes, made in order.
#include "toolbox/InstallationSummaryLogWriter.h"

#include "platform/win32/thread_placement.h"
#include "toolbox/KovoOutput.h"
#include "toolbox/ReplacedFilesHeld.h"

#include <unistd.h>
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
    for (const int file : toRelease_)
        ::close(file);
}

void InstallationSummaryLogWriter::Post(Change change)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (!opened_ || failed_)
        return;
    const unsigned long long ticket = ++posted_;
    if (!busy_ && queue_.empty()) {
        // Nothing before it is still to be made: the change is made and saved here, which spares handing it to the
        // worker and waking up again when it is saved.
        busy_ = true;
        guard.unlock();
        std::vector<int> replacedFiles;
        std::exception_ptr error = MakeAndSave(change, replacedFiles);
        guard.lock();
        ++made_;
        if (error)
            Fail(error);
        busy_ = false;
        saved_ = made_;
        try {
            toRelease_.insert(toRelease_.end(), replacedFiles.begin(), replacedFiles.end());
        } catch (...) {
            for (const int file : replacedFiles)
                ::close(file);
        }
        changed_.notify_all();
        return;
    }
    queue_.push_back(std::move(change));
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
    // Whether the worker has the log now; a poster who finds it idle has it while making a change itself.
    bool holdingLog = true;
    for (;;) {
        if (holdingLog) {
            opened_ = opened_ && opened;
            if (!opened_)
                queue_.clear();
            if (error)
                Fail(std::exchange(error, nullptr));
            if (!queue_.empty()) {
                Change change = std::move(queue_.front());
                queue_.pop_front();
                guard.unlock();
                try {
                    change(log_);
                } catch (...) {
                    error = std::current_exception();
                }
                guard.lock();
                ++made_;
                continue;
            }
            if (log_.HasUnsavedChanges()) {
                guard.unlock();
                try {
                    log_.SaveHeld();
                } catch (...) {
                    error = std::current_exception();
                }
                guard.lock();
                continue;
            }
            // Only now is every change made also saved.
            busy_ = false;
            saved_ = made_;
            holdingLog = false;
            changed_.notify_all();
        }
        if (replaced.Holding() || !toRelease_.empty()) {
            const std::vector<int> files = std::exchange(toRelease_, {});
            guard.unlock();
            replaced.Release();
            for (const int file : files)
                ::close(file);
            guard.lock();
            continue;
        }
        changed_.wait(guard, [this] { return stopping_ || !toRelease_.empty() || (!queue_.empty() && !busy_); });
        if (!toRelease_.empty())
            continue;
        if (queue_.empty())
            return;
        busy_ = true;
        holdingLog = true;
    }
}

std::exception_ptr InstallationSummaryLogWriter::MakeAndSave(const Change& change, std::vector<int>& replacedFiles)
{
    std::exception_ptr error;
    ReplacedFilesHeld replaced;
    try {
        change(log_);
    } catch (...) {
        error = std::current_exception();
    }
    // What was changed before a failure is saved all the same, as the worker saves it.
    try {
        if (log_.HasUnsavedChanges())
            log_.SaveHeld();
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    replacedFiles = replaced.Take();
    return error;
}

// Under the lock.
void InstallationSummaryLogWriter::Fail(std::exception_ptr error)
{
    failed_ = true;
    if (!error_)  // a held save that fails after a failed change: the change's error is the one passed on
        error_ = std::move(error);
    queue_.clear();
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
