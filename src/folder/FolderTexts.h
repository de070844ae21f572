// The generic setup program's own texts (Windows-1252; its exit codes are
// in FolderExitCodes.h). Its other failures show the loader's texts
// (core/Texts.h).
#pragma once

namespace folder {

inline constexpr const char* kCaption = "Erreur";
inline constexpr const char* kNotHandedOverText =
    "Ce programme fait partie d'un programme d'installation et ne peut pas \xEAtre lanc\xE9 seul.";
inline constexpr const char* kFolderFailedText =
    "Impossible de cr\xE9"
    "er le dossier des fichiers d'installation. Installation abandonn\xE9"
    "e";
inline constexpr const char* kFileFailedText =
    "Impossible de cr\xE9"
    "er un fichier d'installation. Installation abandonn\xE9"
    "e";
inline constexpr const char* kBadNameText =
    "Le programme d'installation contient un nom de fichier refus\xE9. "
    "Veuillez vous procurer une nouvelle copie du programme.";
inline constexpr const char* kCommandFailedText =
    "Impossible de lancer la commande de l'installation. Installation abandonn\xE9"
    "e";
// The command's program is none of the folder's files, nor in the system's
// folders.
inline constexpr const char* kCommandNotFoundText =
    "La commande de l'installation est introuvable. Installation abandonn\xE9"
    "e";

// The progress window's texts, for the wide calls.
inline constexpr const wchar_t* kProgressCaption = L"Installation";
inline constexpr const wchar_t* kProgressText = L"Extraction des fichiers d'installation\u2026";
inline constexpr const wchar_t* kCancelText = L"Annuler";

}  // namespace folder
