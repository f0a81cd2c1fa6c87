// The rich-edit control's message protocol: message numbers, the character and paragraph format records, the
// stream records and flags, link notifications. Record sizes are the ones callers put in cbSize on Windows
// (116/92 for the character records, 188/156 for the paragraph records); the control tells the variants apart by
// them, whatever sizeof gives here.
#pragma once

#include "platform/ui/notify_header.h"
#include "platform/win32/draw_text.h"
#include "platform/win32/gdi_fonts.h"
#include "platform/win32/windows_types.h"

// Messages (WM_USER based).
#define EM_GETLIMITTEXT (0x0400u + 37)
#define EM_EXGETSEL (0x0400u + 52)
#define EM_EXLIMITTEXT (0x0400u + 53)
#define EM_EXSETSEL (0x0400u + 55)
#define EM_GETCHARFORMAT (0x0400u + 58)
#define EM_GETEVENTMASK (0x0400u + 59)
#define EM_GETPARAFORMAT (0x0400u + 61)
#define EM_GETTEXTRANGE (0x0400u + 75)
#define EM_SETBKGNDCOLOR (0x0400u + 67)
#define EM_SETCHARFORMAT (0x0400u + 68)
#define EM_SETEVENTMASK (0x0400u + 69)
#define EM_SETPARAFORMAT (0x0400u + 71)
#define EM_STREAMIN (0x0400u + 73)
#define EM_STREAMOUT (0x0400u + 74)
#define EM_AUTOURLDETECT (0x0400u + 91)
#define EM_GETTEXTLENGTHEX (0x0400u + 95)
// The edit messages the rich edit shares with the plain edit control.
#ifndef EM_GETSEL
#define EM_GETSEL 0x00B0u
#endif
#ifndef EM_SETSEL
#define EM_SETSEL 0x00B1u
#endif
#ifndef EM_LINESCROLL
#define EM_LINESCROLL 0x00B6u
#endif
#ifndef EM_REPLACESEL
#define EM_REPLACESEL 0x00C2u
#endif
#ifndef EM_SETREADONLY
#define EM_SETREADONLY 0x00CFu
#endif
#ifndef EM_GETFIRSTVISIBLELINE
#define EM_GETFIRSTVISIBLELINE 0x00CEu
#endif

// Character format masks and effects.
#define CFM_BOLD 0x00000001u
#define CFM_ITALIC 0x00000002u
#define CFM_UNDERLINE 0x00000004u
#define CFM_STRIKEOUT 0x00000008u
#define CFM_PROTECTED 0x00000010u
#define CFM_LINK 0x00000020u
#define CFM_WEIGHT 0x00400000u
#define CFM_BACKCOLOR 0x04000000u
#define CFM_CHARSET 0x08000000u
#define CFM_OFFSET 0x10000000u
#define CFM_FACE 0x20000000u
#define CFM_COLOR 0x40000000u
#define CFM_SIZE 0x80000000u
#define CFM_EFFECTS (CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR | CFM_STRIKEOUT | CFE_PROTECTED | CFM_LINK)
#define CFM_ALL (CFM_EFFECTS | CFM_SIZE | CFM_FACE | CFM_OFFSET | CFM_CHARSET)
#define CFE_BOLD 0x00000001u
#define CFE_ITALIC 0x00000002u
#define CFE_UNDERLINE 0x00000004u
#define CFE_STRIKEOUT 0x00000008u
#define CFE_PROTECTED 0x00000010u
#define CFE_LINK 0x00000020u
#define CFE_AUTOBACKCOLOR 0x04000000u
#define CFE_AUTOCOLOR 0x40000000u

#define SCF_DEFAULT 0x0000u
#define SCF_SELECTION 0x0001u
#define SCF_WORD 0x0002u
#define SCF_ALL 0x0004u

// Paragraph format masks and values.
#define PFM_STARTINDENT 0x00000001u
#define PFM_RIGHTINDENT 0x00000002u
#define PFM_OFFSET 0x00000004u
#define PFM_ALIGNMENT 0x00000008u
#define PFM_TABSTOPS 0x00000010u
#define PFM_NUMBERING 0x00000020u
#define PFM_SPACEBEFORE 0x00000040u
#define PFM_SPACEAFTER 0x00000080u
#define PFM_OFFSETINDENT 0x80000000u
#define PFN_BULLET 1
#define PFA_LEFT 1
#define PFA_RIGHT 2
#define PFA_CENTER 3
#define PFA_JUSTIFY 4
#define MAX_TAB_STOPS 32

// Stream formats and flags.
#define SF_TEXT 0x0001u
#define SF_RTF 0x0002u
#define SF_UNICODE 0x0010u
#define SFF_SELECTION 0x8000u

// EM_GETTEXTLENGTHEX flags.
#define GTL_DEFAULT 0
#define GTL_USECRLF 1
#define GTL_PRECISE 2
#define GTL_CLOSE 4
#define GTL_NUMCHARS 8
#define GTL_NUMBYTES 16

// Event mask and link notification.
#define ENM_LINK 0x04000000u
#define EN_LINK 0x070Bu

// The sizes callers give in cbSize (the Windows layouts).
constexpr UINT kCharFormatWSize = 92;
constexpr UINT kCharFormat2WSize = 116;
constexpr UINT kParaFormatSize = 156;
constexpr UINT kParaFormat2Size = 188;

struct CHARFORMATW {
    UINT cbSize;
    DWORD dwMask;
    DWORD dwEffects;
    LONG yHeight;
    LONG yOffset;
    COLORREF crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily;
    WCHAR szFaceName[LF_FACESIZE];
};

struct CHARFORMAT2W : CHARFORMATW {
    WORD wWeight;
    SHORT sSpacing;
    COLORREF crBackColor;
    LCID lcid;
    DWORD dwReserved;
    SHORT sStyle;
    WORD wKerning;
    BYTE bUnderlineType;
    BYTE bAnimation;
    BYTE bRevAuthor;
    BYTE bUnderlineColor;
};

struct PARAFORMAT {
    UINT cbSize;
    DWORD dwMask;
    WORD wNumbering;
    WORD wEffects;
    LONG dxStartIndent;
    LONG dxRightIndent;
    LONG dxOffset;
    WORD wAlignment;
    SHORT cTabCount;
    LONG rgxTabs[MAX_TAB_STOPS];
};

struct PARAFORMAT2 : PARAFORMAT {
    LONG dySpaceBefore;
    LONG dySpaceAfter;
    LONG dyLineSpacing;
    SHORT sStyle;
    BYTE bLineSpacingRule;
    BYTE bOutlineLevel;
    WORD wShadingWeight;
    WORD wShadingStyle;
    WORD wNumberingStart;
    WORD wNumberingStyle;
    WORD wNumberingTab;
    WORD wBorderSpace;
    WORD wBorderWidth;
    WORD wBorders;
};

struct CHARRANGE {
    LONG cpMin;
    LONG cpMax;
};

struct TEXTRANGEW {
    CHARRANGE chrg;
    LPWSTR lpstrText;
};

// The feed of EM_STREAMIN and EM_STREAMOUT: called with the cookie, a buffer, its size and where to put the
// number of bytes moved; a non-zero return is an error that ends the stream and lands in dwError.
typedef DWORD (*EDITSTREAMCALLBACK)(DWORD_PTR dwCookie, LPBYTE pbBuff, LONG cb, LONG* pcb);

struct EDITSTREAM {
    DWORD_PTR dwCookie;
    DWORD dwError;
    EDITSTREAMCALLBACK pfnCallback;
};

struct GETTEXTLENGTHEX {
    DWORD flags;
    UINT codepage;
};

struct ENLINK {
    NMHDR nmhdr;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    CHARRANGE chrg;
};
