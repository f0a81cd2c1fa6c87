// The page factory table and the page answers are process-wide: a test that changes either holds a
// ScopedPageState, which puts both back as they were when it began, so no test sees another's pages or answers.
#pragma once

#include "wizard/PageAnswers.h"
#include "wizard/PageFactory.h"

#include <array>

namespace page_tests {

class ScopedPageState {
public:
    // Page numbers the wizard walks, with room for the tests' own.
    static constexpr int kLastPage = 31;

    ScopedPageState() : answers_(GetPageAnswers())
    {
        for (int page = 0; page <= kLastPage; ++page) factories_[page] = FindPageFactory(page);
    }
    // Sets the answers for the scope's life.
    explicit ScopedPageState(CPageAnswers* answers) : ScopedPageState() { SetPageAnswers(answers); }
    ~ScopedPageState()
    {
        for (int page = 0; page <= kLastPage; ++page) {
            UnregisterPageFactory(page);
            if (factories_[page]) RegisterPageFactory(page, factories_[page]);
        }
        SetPageAnswers(answers_);
    }
    ScopedPageState(const ScopedPageState&) = delete;
    ScopedPageState& operator=(const ScopedPageState&) = delete;

private:
    std::array<PageFactoryFunction, kLastPage + 1> factories_{};
    CPageAnswers* answers_;
};

}  // namespace page_tests
