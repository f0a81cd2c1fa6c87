// LangIdMap: per-language values in ascending LANGID order, and the best-language lookups that serve licence
// texts, resource files, package paths and end-page check boxes.
#pragma once

#include "app/InstallerErrors.h"
#include "platform/win32/windows_types.h"
#include "toolbox/GeneralUtilities.h"

#include <map>
#include <string>
#include <typeinfo>

inline bool IsSamePrimaryLanguage(LANGID a, LANGID b) { return (a & 0x3FF) == (b & 0x3FF); }
inline bool IsNeutralSublanguage(LANGID language) { return (language & 0xFC00) == 0; }

template <typename Value>
class LangIdMap {
public:
    using Map = std::map<LANGID, Value>;

    // An existing LANGID keeps its value.
    void Insert(LANGID language, const Value& value) { entries_.emplace(language, value); }
    bool Contains(LANGID language) const { return entries_.count(language) != 0; }
    const Value* Find(LANGID language) const
    {
        auto it = entries_.find(language);
        return it == entries_.end() ? nullptr : &it->second;
    }
    bool IsEmpty() const { return entries_.empty(); }
    size_t GetCount() const { return entries_.size(); }
    const Map& GetEntries() const { return entries_; }
    typename Map::const_iterator begin() const { return entries_.begin(); }
    typename Map::const_iterator end() const { return entries_.end(); }

    // The value of the best entry for the wanted language; the default language, English and the first entry
    // stand in when nothing closer exists. ObjectNotFound for an empty map.
    static const Value& FindBest(LANGID wanted, const LangIdMap& map, LANGID defaultLanguage)
    {
        if (map.entries_.empty()) {
            const std::wstring wantedText = std::to_wstring(wanted);
            throw ObjectNotFound(__FILE__, __LINE__, typeid(Value), L"LangId", wantedText.c_str(),
                                 L"No items added to LANGID<-><template param> map class while looking for %2=%3");
        }
        const int codePage = KovoToolbox::GetAnsiCodePageForLangId(wanted);
        const Value* best = nullptr;
        int rank = 0;
        for (auto it = map.entries_.begin(); it != map.entries_.end() && rank < 4; ++it) {
            const LANGID language = it->first;
            if (language == wanted) {
                best = &it->second;
                rank = 4;
                continue;
            }
            const bool sameFamily = IsSamePrimaryLanguage(language, wanted) &&
                                    KovoToolbox::GetAnsiCodePageForLangId(language) == codePage;
            if (rank <= 2 && sameFamily && IsNeutralSublanguage(language)) {
                if (rank < 3) {
                    best = &it->second;
                    rank = 3;
                }
            } else if (rank <= 1 && sameFamily && (language & 0xFC00) != (wanted & 0xFC00)) {
                if (rank < 2) {
                    best = &it->second;
                    rank = 2;
                }
            } else if (rank == 0 && language == defaultLanguage) {
                best = &it->second;
                rank = 1;
            }
        }
        if (best)
            return *best;
        if (const Value* english = map.Find(9))
            return *english;
        return map.entries_.begin()->second;
    }

    // The wanted language's value, else the last entry of its primary language met before one with a neutral
    // sublanguage (which ends the walk).
    static bool FindSameLanguage(const LangIdMap& map, LANGID wanted, Value& out)
    {
        if (const Value* exact = map.Find(wanted)) {
            out = *exact;
            return true;
        }
        bool found = false;
        for (const auto& [language, value] : map.entries_) {
            if (!IsSamePrimaryLanguage(language, wanted))
                continue;
            out = value;
            found = true;
            if (IsNeutralSublanguage(language))
                break;
        }
        return found;
    }

private:
    Map entries_;
};
