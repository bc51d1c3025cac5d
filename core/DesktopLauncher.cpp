#include "core/DesktopLauncher.h"

#include <cstddef>
#include <optional>
#include <system_error>

#include "shell/AtomicWrite.h"
#include "shell/FileAccess.h"
#include "shell/PathText.h"

namespace pellow {

namespace {

// How many numbered names (" (2)", " (3)", ...) are tried before the command gives up.
constexpr int kMaxLauncherNumber = 99;

// The setting named by the launcher `name` beside `launcher`, or nullopt when that entry is no
// launcher of ours (not a regular file, too large, no setting named in it).
std::optional<std::string> settingBeside(const AtomicWrite& launcher, const std::string& name) {
    constexpr std::size_t kMaxLauncherSize = std::size_t{64} * 1024;
    // Read without waiting: a FIFO planted under the name must not hang the command.
    const FileContents file = launcher.readBeside(name, kMaxLauncherSize);
    if (file.error) return std::nullopt;
    return launcherSetting(file.bytes);
}

// Gives the written launcher the first name that is free or holds this setting's own
// launcher; a launcher of another setting (another name that maps to the same file name) or any
// other entry is never replaced. file_exists when every name is taken.
LauncherResult placeLauncher(AtomicWrite& launcher, const std::string& folder,
                             const std::string& settingName) {
    for (int number = 1; number <= kMaxLauncherNumber; ++number) {
        const std::string name = launcherFileName(settingName, number);
        FileError error = launcher.placeNew(name);
        if (error.code() == std::errc::file_exists) {
            std::optional<std::string> owner = settingBeside(launcher, name);
            if (!owner || !equalIgnoringAsciiCase(*owner, settingName)) continue;
            error = launcher.replace(name);
        }
        return {FileError(joinPath(folder, name), error.code())};
    }
    return {FileError(joinPath(folder, launcherFileName(settingName)),
                      std::make_error_code(std::errc::file_exists))};
}

}  // namespace

LauncherResult createDesktopLauncher(const std::string& executable,
                                     const std::string& settingName) {
    std::optional<std::string> folder = desktopFolder();
    if (!folder)
        return {FileError(unnamedDesktopFolder(),
                          std::make_error_code(std::errc::no_such_file_or_directory))};
    const std::string firstPath = joinPath(*folder, launcherFileName(settingName));
    // What a launcher cannot carry would reach the program changed: it would start another setting.
    const auto unfit = std::make_error_code(std::errc::illegal_byte_sequence);
    if (!launcherCanCarry(settingName)) return {FileError(firstPath, unfit), true};
    if (!launcherCanCarry(executable)) return {FileError(firstPath, unfit)};
    std::string contents;
    try {
        contents = launcherContents(executable, settingName);
    } catch (const std::system_error& error) {
        return {FileError(firstPath, error.code())};
    }
    AtomicWrite launcher(*folder, contents, Permissions::Executable);
    if (!launcher.folderOpen()) return {launcher.error()};
    if (launcher.error()) return {FileError(firstPath, launcher.error().code())};
    return placeLauncher(launcher, *folder, settingName);
}

}  // namespace pellow
