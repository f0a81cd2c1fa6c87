// The installation summary log written on a worker thread of its own: the XML library's start-up and the first
// entries overlap the run's work instead of holding it up. Changes are made in the order they were posted, each
// saved as the log saves it, and each is on disk before its Post returns: a change posted while the worker is idle
// is made on the poster's thread, one posted while it is busy waits for the worker.
#pragma once

#include "toolbox/InstallationSummaryLog.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KovoToolbox {

// What a run writes into the summary log when it opens it.
struct InstallationSummaryLogFirstEntries {
    std::wstring eventType;
    std::wstring distribution;
    // The distribution's identification, when the run has one.
    bool hasIdentification = false;
    std::wstring guid, packageGuid, version, type, language, volume, exePath, updateInfoFile;
    // The run's start, as the caller took it.
    std::wstring start;
};

class InstallationSummaryLogWriter {
public:
    using Change = std::function<void(InstallationSummaryLog& log)>;

    // Starts the worker, which opens the log and writes the first entries before anything posted later.
    explicit InstallationSummaryLogWriter(InstallationSummaryLogFirstEntries entries);
    // Waits for every posted change; an error that escaped one is reported, not passed on.
    ~InstallationSummaryLogWriter();
    InstallationSummaryLogWriter(const InstallationSummaryLogWriter&) = delete;
    InstallationSummaryLogWriter& operator=(const InstallationSummaryLogWriter&) = delete;

    // Makes a change and returns once it is saved; nothing is done with it once the log could not be opened or a
    // change failed (Wait passes that error on).
    void Post(Change change);
    // Waits until every change posted so far is made and saved, and passes on (once) an error that escaped one.
    // False when the log could not be opened.
    bool Wait();

    // The opening and first entries, on the caller's thread: false when the log could not be opened.
    static bool WriteFirstEntries(InstallationSummaryLog& log, const InstallationSummaryLogFirstEntries& entries);

private:
    void Work(InstallationSummaryLogFirstEntries entries);
    // Makes a change and saves what it changed; the files the save replaced come back open, to be let go of by
    // the worker. The error that escaped, if any.
    std::exception_ptr MakeAndSave(const Change& change, std::vector<int>& replacedFiles);
    void Fail(std::exception_ptr error);

    InstallationSummaryLog log_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Change> queue_;
    // Whether the worker or a poster is making a change now (or the worker is still opening the log).
    bool busy_ = true;
    // Changes posted, made, and made and saved, counted from the start.
    unsigned long long posted_ = 0;
    unsigned long long made_ = 0;
    unsigned long long saved_ = 0;
    bool stopping_ = false;
    bool opened_ = true;
    bool failed_ = false;
    std::exception_ptr error_;
    // Files replaced by posters' saves, for the worker to let go of.
    std::vector<int> toRelease_;
    std::thread worker_;
};

}  // namespace KovoToolbox
