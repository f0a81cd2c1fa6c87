// The messages of the notification service by class, and the formatted runs of the report the notification page
// shows.
#pragma once

#include <array>
#include <string>
#include <vector>

struct NotificationMessage {
    std::wstring title;
    std::wstring body;
    std::wstring link;
};

// Index 0 fatal conditions, 1 critical warnings, 2 warnings, 3 alerts.
typedef std::array<std::vector<NotificationMessage>, 4> NotificationLists;

// One stretch of text of a rich-edit report with its formats; points 0 keeps the control's size.
struct RichTextRun {
    std::wstring text;
    bool bold = false;
    bool red = false;
    int points = 0;

    bool operator==(const RichTextRun& other) const
    {
        return text == other.text && bold == other.bold && red == other.red && points == other.points;
    }
};
