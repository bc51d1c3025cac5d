#pragma once
// The one wording of the program: every Japanese text the window and the run without a display
// share, made from values (an error, a survey's result) where the text is shown. The window adds
// only its own captions and questions.

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "core/settings/Options.h"
#include "shell/FileError.h"

namespace pellow {

struct SurveyResult;
class DiffTree;
enum class ItemAction : std::uint8_t;
enum class UndoVerdict : std::uint8_t;

// The system's error code: a Japanese sentence from the table of its domain; a code without one
// gives the system's own text with its number.
std::string systemCodeText(const std::error_code& code);

// Why the failure happened, as it follows the entry's path.
std::string reasonText(const FileError& error);

// The failure as one line: "<path>: <reason>", or the reason's own sentence naming the path.
std::string failureText(const FileError& error);

// The word a journal gives an item's action (新規コピー, ごみ箱, 失敗, ...).
std::string itemActionText(ItemAction action);

// Why an undo leaves an entry of the journal alone; empty for one it undoes.
std::string undoVerdictText(UndoVerdict verdict);

// What the user is told when the run's journal (the failure's path: the file, or its folder when
// no file could be made) could not be written; the run went on without it.
std::string journalFailureText(const FileError& failure);

// The text of an error that ended a handler or a run: a FileError as failureText, a system error's
// code as systemCodeText, running out of memory, else a Japanese sentence holding its own text.
std::string errorText(const std::exception& error);

// The caption of the survey's category for `operation`: the folder it acts on, and what it does.
std::string categoryText(const DiffTree& tree, Toggle operation);

// What to tell when the command line holds several arguments (empty ones left out), as a setting
// name with blanks does without quotation marks; empty when it holds at most one.
std::string severalArgumentsText(const std::vector<std::string>& arguments);

// The text shown when the named setting does not exist.
std::string settingNotFoundText(const std::string& name);

// Why the program opens no window: no display could be reached, or it was built without one.
std::string noDisplayText();
std::string builtWithoutWindowText();

// What the user is told of the deletions from folder A (side 0) or B (side 1) held back, with
// their numbers; empty when none were held back there.
std::string heldDeletionsText(const SurveyResult& result, int side, const std::string& folderA,
                              const std::string& folderB);

// What the user is told when the folders of the setting kept the survey from listing (missing or
// unreadable, overlapping, or deletions held back); empty otherwise. With settingToCheck, held
// deletions end with advice to survey that setting in the window.
std::string missingFoldersText(const SurveyResult& result, const std::string& folderA,
                               const std::string& folderB, const std::string& settingToCheck = {});

}  // namespace pellow
