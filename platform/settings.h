#pragma once
// Reader of the settings file "RIZIVIVI.INI", a Windows-style profile file:
//   [Section]
//   Key=Value
// The file is looked up in the directory named by the environment variable
// TVFCLIB_WINDIR, else in /etc; its name is matched without regard to case.
// Sections and keys are matched without regard to ASCII case; the first
// matching section and, inside it, the first matching key count. Blanks
// (spaces, tabs) around keys and values are ignored, and a value enclosed in
// a pair of single or double quotes loses them. Lines starting with ';' are
// comments.
//
// The file's keys are kept in memory, one copy for the process, and read
// again when the file changes: a lookup looks at the folder and at the file
// (identity, size, modification and change times) again once the coarse
// monotonic clock has moved on since the last look, so a change shows
// within one of its ticks (a few milliseconds); a lookup sees a change of
// the folder setting at once. A file changed within the last two seconds
// (its change time) is read again at every look, since its time stamps may
// not yet tell a later change of the same size. Lookups are safe from any thread.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::platform {

inline constexpr const char kSettingsFileName[] = "RIZIVIVI.INI";
inline constexpr const char kSettingsDirVariable[] = "TVFCLIB_WINDIR";

// Full path of the settings file, or the empty string when there is none
// (the folder is scanned afresh).
std::string FindSettingsFile();

// Copies the key's value, or default_value (null: empty; trailing blanks
// removed) when the file, section or key is missing, into buffer. At most
// size-1 characters are copied and the text is always terminated within the
// buffer. Returns the number of characters copied, without the terminator
// (size-1 when the text was cut). size 0 or a null buffer: nothing written, 0.
std::size_t ReadProfileString(const char* section, const char* key,
                              const char* default_value, char* buffer,
                              std::size_t size);

// The key's value read as an integer: optional sign, then decimal digits up
// to the first other character (no digits: 0; arithmetic wraps at 32 bits).
// default_value when the file, section or key is missing or the value empty.
int ReadProfileInt(const char* section, const char* key, int default_value);

// A number that changes whenever the kept keys change (another file or
// folder, or a file whose text changed), so that a caller can keep what it
// derives from them and derive it again only then. Between two looks at the
// file it makes no system call; it reads the folder setting each time and
// sees a change of it at once.
uint64_t SettingsGeneration();

// Drops the kept keys: the next lookup reads the folder and the file again
// at once (for a program that has just written the file).
void ReloadSettings();

}  // namespace tv::platform
