// The loader's own texts, byte for byte (Windows-1252, bytes above 0x7F as
// escapes): its French messages, the English texts of the failure kinds
// and the I/O codes, the formats, the captions of its boxes, the
// formatter's limit and the one that it puts on the start-up question's
// title. Pointers to literals rather
// than arrays, so that the stub's linker can merge equal texts.
#pragma once

#include <cstddef>
#include <string>

#include "FailureFlow.h"

namespace core {
inline namespace LOADER_CORE_FLOW {

// The most characters that FormatText produces.
constexpr std::size_t kMaxFormatResult = 4096;

// Messages.
inline constexpr const char* kWin32sText = "Ce programme ne fonctionne pas avec Win32s.";
inline constexpr const char* kDamagedFilesText =
    "Les fichiers d'installation sont endommag\xE9s. "
    "Veuillez vous procurer une nouvelle copie du programme.";
inline constexpr const char* kTempFileFailedText =
    "Impossible de cr\xE9"
    "er un fichier temporaire. Installation abandonn\xE9"
    "e";
inline constexpr const char* kRunFailedText =
    "Impossible d'ex\xE9"
    "cuter un fichier dans le r\xE9"
    "pertoire temporaire. "
    "Installation abandonn\xE9"
    "e";
// A path that the ANSI code page cannot hold and that has no short form
// that it can: the installer's own folder, the temporary folder.
inline constexpr const char* kOwnFolderNameText =
    "Le nom du dossier de ce programme d'installation contient des caract\xE8res "
    "non pris en charge ou est trop long. Enregistrez le programme dans un autre "
    "dossier et relancez-le.";
inline constexpr const char* kTempFolderNameText =
    "Le nom du dossier temporaire contient des caract\xE8res non pris en charge ou "
    "est trop long. Donnez aux variables TEMP et TMP un dossier au nom simple "
    "(par exemple C:\\Temp) et relancez l'installation.";

// Where no one can answer the start-up question: the event-log entry's
// second string, after the question itself.
inline constexpr const char* kQuestionNotAskedText =
    "Question non pos\xE9"
    "e: personne ne peut r\xE9"
    "pondre dans cette session. "
    "R\xE9"
    "ponse: Non. /SP- omet la question.";

// The failure kinds' own texts.
inline constexpr const char* kOutOfMemoryText = "Out of memory";
inline constexpr const char* kZlibDataErrorText = "zlib: Compressed data is corrupted";
inline constexpr const char* kZlibInternalErrorFormat = "zlib: Internal error. Code %d";
inline constexpr const char* kConvertErrorText = "Format result longer than 4096 characters";

// The I/O texts by code (IoErrorText).
inline constexpr const char* kFileNotFoundText = "File not found";
inline constexpr const char* kInvalidFilenameText = "Invalid filename";
inline constexpr const char* kTooManyOpenFilesText = "Too many open files";
inline constexpr const char* kFileAccessDeniedText = "File access denied";
inline constexpr const char* kReadBeyondEndText = "Read beyond end of file";
inline constexpr const char* kDiskFullText = "Disk full";
inline constexpr const char* kInvalidNumericInputText = "Invalid numeric input";
inline constexpr const char* kIoErrorFormat = "I/O error %d";

// Formats: the start-up question (InstallTitle in place of its "%s"), a
// failure with the system's code and text, and the hand-over parameters
// (the quoted own path, the two data offsets, the command tail).
inline constexpr const char* kStartupQuestion =
    "Vous allez installer %s. Souhaitez-vous continuer?";
inline constexpr const char* kSystemErrorFormat = "%s.\r\n\r\nErreur %d: %s";
inline constexpr const char* kHandOverFormat = "/SL %s %d %d %s";

// Captions.
inline constexpr const char* kErrorCaption = "Erreur";
inline constexpr const char* kQuestionCaption = "Setup";
inline constexpr const char* kLastResortCaption = "Application Error";

// The event-log source when the installer's own file name cannot be had.
inline constexpr const char* kEventSourceFallback = "SetupLdr";
// An elevated run's files that could not be removed: its entry's first
// string, the path the second.
inline constexpr const char* kLeftBehindText =
    "Fichiers temporaires de l'installation laiss\xE9s en place, \xE0 supprimer :";

// The most characters of InstallTitle (before its first zero byte) that
// keep the start-up question within the formatter's limit: the title takes
// the place of the question's "%s".
inline constexpr std::size_t kMaxInstallTitleLength =
    kMaxFormatResult -
    (std::char_traits<char>::length(kStartupQuestion) - std::char_traits<char>::length("%s"));

}  // namespace LOADER_CORE_FLOW
}  // namespace core
