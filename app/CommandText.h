#pragma once
// Built-in texts of the menu commands and the language keys that replace them.

#include <QString>

struct CommandInfo
{
    int id;
    const char *resourceText; // text of the main menu (UTF-8)
    const char *key;          // language key of the item text
    bool promptOnly;          // the item text is the key's text before its last line break
};

// The entry of a command that has a language key; null for every other id.
const CommandInfo *FindCommandInfo(int id);
// The text an item of command `id` shows: its key's text when that is not empty, else `current`.
QString CommandItemText(int id, const QString &current);
// The built-in text of a main-menu command, empty for an unknown id.
QString CommandResourceText(int id);
