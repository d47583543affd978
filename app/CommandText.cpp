/*
 * Maps menu command ids to their built-in menu text and their language key through one fixed
 * table. Each lookup scans the table for the id. The shown text is taken from the language files,
 * either the whole string or only its prompt part, and falls back to the caller's current text
 * when the id has no entry or the language text is empty.
 */
#include "app/CommandText.h"

#include "app/CommandIds.h"
#include "settings/Language.h"

#include <iterator>

namespace {

// Entries flagged true are the View menu toggles: their item text comes from the prompt part of
// the key's text instead of the whole string.
const CommandInfo kCommands[] = {
    {Cmd::FileClose, "열려있는 파일 닫기", "ID_FILE_FILECLOSE", false},
    {Cmd::FileNew, "내 컴퓨터에 새로 만들기", "ID_FILE_FILENEW", false},
    {Cmd::FileOpen, "내 컴퓨터에서 열기", "ID_FILE_FILEOPEN", false},
    {Cmd::FileSaveAs, "내 컴퓨터에 다른 이름으로 저장하기...", "ID_FILE_FILESAVEAS", false},
    {Cmd::InetSetting, "공용 서버 설정", "ID_FILE_INETSETTING", false},
    {Cmd::InetNew, "공용 서버에 새로 만들기", "ID_FILE_INETNEW", false},
    {Cmd::InetOpen, "공용 서버에서 열기", "ID_FILE_INETOPEN", false},
    {Cmd::InetSaveAs, "공용 서버에 다른 이름으로 저장하기...", "ID_FILE_INETSAVEAS", false},
    {Cmd::InetDelete, "공용 서버의 파일 삭제", "ID_FILE_INETDELETE", false},
    {Cmd::LogOpenPath, "로그폴더 열기", "ID_FILE_LOGOPENPATH", false},
    {Cmd::AppOptions, "환경설정", "ID_FILE_APPOPTIONS", false},
    {Cmd::ExportEvents, "이벤트 내보내기...", "ID_FILE_EXPORTEVENTS", false},
    {Cmd::ImportSites, "사이트 가져오기...", "ID_FILE_IMPORTSITES", false},
    {Cmd::ExportSites, "사이트 내보내기...", "ID_FILE_EXPORTSITES", false},
    {Cmd::EditUndo, "실행 취소", "ID_EDIT_UNDO", false},
    {Cmd::EditRedo, "다시 실행", "ID_EDIT_REDO", false},
    {Cmd::ViewError, "오류창 보이기/감추기", "ID_VIEW_ERROR", true},
    {Cmd::ViewLog, "정보창 보이기/감추기", "ID_VIEW_LOG", true},
    {Cmd::ViewStatusBar, "상태 표시줄 보이기/감추기", "ID_VIEW_STATUSBAR", true},
    {Cmd::ViewFilter, "사이트 찾기/거르기", "ID_VIEW_FILTER", true},
    {Cmd::ViewHealth, "연결 품질 열", "ID_VIEW_HEALTH", true},
    {Cmd::AppLookWin2000, "윈도우 2000 스타일", "ID_VIEW_APPLOOK_WIN_2000", false},
    {Cmd::AppLookOffXP, "오피스 XP 스타일", "ID_VIEW_APPLOOK_OFF_XP", false},
    {Cmd::AppLookWinXP, "윈도우 XP 스타일", "ID_VIEW_APPLOOK_WIN_XP", false},
    {Cmd::AppLookOff2003, "오피스 2003 스타일", "ID_VIEW_APPLOOK_OFF_2003", false},
    {Cmd::AppLookVS2005, "비주얼 스튜디오 2005 스타일", "ID_VIEW_APPLOOK_VS_2005", false},
    {Cmd::AppLookOff2007Blue, "블루 테마", "ID_VIEW_APPLOOK_OFF_2007_BLUE", false},
    {Cmd::AppLookOff2007Black, "블랙 테마", "ID_VIEW_APPLOOK_OFF_2007_BLACK", false},
    {Cmd::AppLookOff2007Silver, "실버 테마", "ID_VIEW_APPLOOK_OFF_2007_SILVER", false},
    {Cmd::AppLookOff2007Aqua, "아쿠아 테마", "ID_VIEW_APPLOOK_OFF_2007_AQUA", false},
    {Cmd::TrayShowWindow, "ShowWindow", "IDM_TRAY_SHOWWINDOW", false},
    {Cmd::AppAbout, "프로그램에 대하여...", "ID_APP_ABOUT", false},
    {Cmd::AppExit, "프로그램 종료", "ID_APP_EXIT", false},
};

} // namespace

const CommandInfo *FindCommandInfo(int id)
{
    // A linear scan that returns the first entry with this id, so if an id were listed twice, only
    // its first entry would ever be used.
    for (const CommandInfo &c : kCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

QString CommandItemText(int id, const QString &current)
{
    const CommandInfo *info = FindCommandInfo(id);
    if (!info)
        return current;
    const QString key = QLatin1String(info->key);
    // For example, ViewError reads GetLangPrompt of "ID_VIEW_ERROR", while FileOpen reads
    // GetLangString of "ID_FILE_FILEOPEN".
    const QString text = info->promptOnly ? GetLangPrompt(key) : GetLangString(key);
    // An untranslated or missing key keeps the label the item already had, rather than showing
    // blank text.
    return text.isEmpty() ? current : text;
}

QString CommandResourceText(int id)
{
    const CommandInfo *info = FindCommandInfo(id);
    // The table holds UTF-8 bytes, so they are decoded with fromUtf8; an unknown id yields a null
    // QString.
    return info ? QString::fromUtf8(info->resourceText) : QString();
}
