// The outcome of a product-notification check: its entries in the installer log and the runs of the report the
// notification page shows.
#include "engine/Distribution.h"

#include "config/ConfigLog.h"
#include "platform/win32/pe_resources.h"
#include "platform/win32/win_app.h"
#include "toolbox/GeneralUtilities.h"

namespace {

// Turns notification messages, already sorted into four classes, into log text and into formatted
// runs for display. ReportNotifications writes the log, and BuildNotificationReport returns the
// runs, with WriteNotificationSummary adding the counts at their head. Neither of the two needs
// the other to have run. Both walk the classes from index 0 to 3, so the tables of prefixes and
// headings must keep the order of NotificationLists.
std::wstring NotificationReportString(UINT id)
{
    // The buffer starts zeroed, so a string that cannot be loaded comes back empty; one over 1023
    // characters is cut.
    wchar_t text[1024] = {};
    LoadStringW(AfxGetResourceHandle(), id, text, 1024);
    return text;
}

size_t NotificationTotal(const NotificationLists& lists)
{
    size_t total = 0;
    for (const auto& list : lists)
        total += list.size();
    return total;
}

RichTextRun PlainRun(std::wstring text) { return {std::move(text), false, false, 0}; }
RichTextRun BoldRun(std::wstring text) { return {std::move(text), true, false, 0}; }

}  // namespace

void CDistribution::ReportNotifications(NotificationLists lists)
{
    const wchar_t* stamp = KovoToolbox::GetTimeStampText();
    const size_t total = NotificationTotal(lists);
    std::wostream& entry = ConfigLog(4);
    entry << L"Notification Update feature (PhoneHome) check completed successfully. ";
    if (total == 0)
        entry << L"No new notifications found. ";
    else
        entry << total << L" notifications found. ";
    // The time stamp may be null, and streaming a null text pointer is undefined, hence the empty
    // text in its place.
    entry << (stamp ? stamp : L"") << std::flush;
    // The status line is already written and flushed here, so a check that found nothing still
    // leaves its trace in the log.
    if (total == 0)
        return;
    // Indexed by class: a fifth list would need a fifth prefix, or the loop below would read past
    // the end.
    static const wchar_t* const kPrefixes[] = {L"FATAL CONDITION - INSTALLATION CANNOT CONTINUE: ",
                                               L"CRITICAL WARNING: ", L"Warning: ", L"Alert: "};
    std::wostream& messages = ConfigLog(4);
    messages << L"\n";
    for (size_t index = 0; index < lists.size(); ++index) {
        for (const NotificationMessage& message : lists[index]) {
            messages << kPrefixes[index] << message.title << L"\n" << message.body << L"\n";
            if (!message.link.empty())
                messages << L"For more information, visit: " << message.link << L"\n";
            messages << L"\n";
        }
    }
    messages << std::flush;
}

std::vector<RichTextRun> CDistribution::BuildNotificationReport(const NotificationLists& lists) const
{
    std::vector<RichTextRun> runs;
    runs.push_back(PlainRun(L"\n"));
    // A single message gets no summary. With no messages at all the report is just the newline run
    // above.
    if (NotificationTotal(lists) > 1)
        WriteNotificationSummary(lists[0].size(), lists[1].size(), lists[2].size(), lists[3].size(), runs);
    static const UINT kHeadings[] = {315, 314, 192, 312};
    const std::wstring linkLabel = NotificationReportString(316) + L": ";
    for (size_t index = 0; index < lists.size(); ++index) {
        if (lists[index].empty())
            continue;
        // Headings are bold at 12 points, and red for index 0 and 1 only, the fatal conditions and
        // critical warnings.
        runs.push_back({NotificationReportString(kHeadings[index]), true, index < 2, 12});
        runs.push_back(PlainRun(L"\n"));
        for (const NotificationMessage& message : lists[index]) {
            runs.push_back(BoldRun(message.title));
            runs.push_back(PlainRun(L"\n"));
            runs.push_back(PlainRun(message.body));
            runs.push_back(PlainRun(L"\n"));
            if (!message.link.empty()) {
                runs.push_back(BoldRun(linkLabel));
                runs.push_back(PlainRun(message.link));
                runs.push_back(PlainRun(L"\n"));
            }
            // Leaves a blank line after each message; the newline after this loop adds one more
            // between classes.
            runs.push_back(PlainRun(L"\n"));
        }
        runs.push_back(PlainRun(L"\n"));
    }
    return runs;
}

void CDistribution::WriteNotificationSummary(size_t fatal, size_t critical, size_t warnings, size_t alerts,
                                             std::vector<RichTextRun>& runs) const
{
    // Runs are appended, never cleared, so the caller's opening newline stays in front.
    runs.push_back(BoldRun(NotificationReportString(317)));
    const std::pair<size_t, UINT> counts[] = {{fatal, 321}, {critical, 320}, {warnings, 319}, {alerts, 318}};
    std::wstring text;
    // Empty classes are left out: counts 0, 2, 0, 1 give string 320 with 2 and string 318 with 1,
    // each after three spaces, all in one plain run.
    for (const auto& [count, label] : counts)
        if (count != 0)
            text += L"   " + NotificationReportString(label) + L" " + std::to_wstring(count);
    runs.push_back(PlainRun(text + L"\n\n"));
}
