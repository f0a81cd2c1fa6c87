// A static text that can look and act as a link: its own colour and font, bold on request, and as a link blue,
// underlined and bold under a hand cursor, opening its target (or its own text) when clicked.
#pragma once

#include "platform/ui/controls.h"

#include <string>

class CLabel : public ui::StaticControl {
public:
    CLabel();
    void SetFontBold(bool bold);
    void SetLink(bool link, const wchar_t* target = nullptr);
    void SetTextColor(COLORREF colour);
    COLORREF TextColor() const { return textColour_; }
    bool IsLink() const { return link_; }
    BOOL PreTranslateMessage(MSG* message) override;

protected:
    void ApplyFont() override;

private:
    void Restyle();

    COLORREF textColour_;
    COLORREF background_;
    bool bold_ = false;
    bool underline_ = false;
    bool link_ = false;
    std::wstring target_;
};
