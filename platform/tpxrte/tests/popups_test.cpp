// Popups through the handler: what was asked, what the program gets back, refusals.
#include "test_support.h"

namespace tpx::testing {
namespace {

struct PopupTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        asked.clear();
        SetPopupHandler([this](const PopupRequest& r) {
            asked.push_back(r);
            return answer;
        });
    }
    std::vector<PopupRequest> asked;
    PopupAnswer answer;
};

TEST_F(PopupTest, MessageAndConfirmCarryTitleAndText) {
    EXPECT_EQ(MessagePopup("Warnung", "Die Schnittstelle konnte nicht geöffnet werden !"), 0);
    answer.result = 1;
    EXPECT_EQ(ConfirmPopup("Frage", "Sicher?"), 1);
    answer.result = 0;
    EXPECT_EQ(ConfirmPopup("Frage", "Sicher?"), 0);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].kind, PopupKind::Message);
    EXPECT_EQ(asked[0].title, "Warnung");
    EXPECT_EQ(asked[0].message, "Die Schnittstelle konnte nicht geöffnet werden !");
    EXPECT_EQ(asked[1].kind, PopupKind::Confirm);
}

TEST_F(PopupTest, FileSelectionGivesThePathAndTheFoldersOfTheHistory) {
    ClearFilePopupDirHistory();
    AddToFilePopupDirHistory("C:\\Daten\\fw\\");
    AddToFilePopupDirHistory("/home/user/");
    AddToFilePopupDirHistory("C:\\Daten\\fw\\");   // moves to the front, not twice
    answer = {VAL_NEW_FILE_SELECTED, "/tmp/aufzeichnung.txt"};
    char path[MAX_PATHNAME_LEN] = "unchanged";
    EXPECT_EQ(FileSelectPopup("", "*.*", "", "", VAL_SAVE_BUTTON, 0, 0, 1, 1, path), VAL_NEW_FILE_SELECTED);
    EXPECT_STREQ(path, "/tmp/aufzeichnung.txt");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, PopupKind::FileSelect);
    EXPECT_EQ(asked[0].buttonLabel, VAL_SAVE_BUTTON);
    EXPECT_EQ(asked[0].defaultFileSpec, "*.*");
    EXPECT_TRUE(asked[0].allowMakeDirectory);
    EXPECT_EQ(asked[0].directoryHistory, (std::vector<std::string>{"C:\\Daten\\fw\\", "/home/user/"}));
    EXPECT_EQ(FilePopupDirHistory(), asked[0].directoryHistory);
}

TEST_F(PopupTest, CancelAndOverlongPathsChooseNothing) {
    char path[MAX_PATHNAME_LEN] = "unchanged";
    answer = {VAL_NO_FILE_SELECTED, ""};
    EXPECT_EQ(FileSelectPopup("", "*.hex", "", "Laden", VAL_LOAD_BUTTON, 0, 0, 1, 0, path), VAL_NO_FILE_SELECTED);
    EXPECT_STREQ(path, "unchanged");
    answer = {VAL_EXISTING_FILE_SELECTED, std::string(MAX_PATHNAME_LEN, 'x')};
    EXPECT_EQ(FileSelectPopup("", "*.hex", "", "Laden", VAL_LOAD_BUTTON, 0, 0, 1, 0, path), VAL_NO_FILE_SELECTED);
    EXPECT_STREQ(path, "unchanged");
    answer = {VAL_DIRECTORY_SELECTED, "/srv/daten"};
    EXPECT_EQ(DirSelectPopup("/", "Ordner", 1, 1, path), VAL_DIRECTORY_SELECTED);
    EXPECT_STREQ(path, "/srv/daten");
}

TEST_F(PopupTest, PromptCopiesAtMostTheGivenLength) {
    answer = {1, "0123456789"};
    char buf[8];
    EXPECT_EQ(PromptPopup("PIN", "Bitte PIN", buf, 4), 0);
    EXPECT_STREQ(buf, "0123");
    answer = {0, ""};
    EXPECT_LT(PromptPopup("PIN", "Bitte PIN", buf, 4), 0);
}

}  // namespace
}  // namespace tpx::testing
