// The two halves of a safe file replace: the new content written and flushed to a temporary file,
// then put in the target's place in one step.

#include "win32.h"

#include <thread>

namespace platform::win32 {

namespace {

// WriteFile takes a DWORD length; larger texts go in pieces.
constexpr std::size_t write_piece = 1u << 30;

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD want = static_cast<DWORD>(std::min(bytes.size(), write_piece));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), want, &written, nullptr)) return false;
        if (written == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

void delete_temp(const fs::path& temp) {
    // Called on the way out of a failure: the failure's own error is the one to report, and a
    // temporary file that cannot be deleted either has nothing more to tell.
    (void)::DeleteFileW(extended(temp).c_str());
}

// Runs one attempt of a file operation, again while another program holds one of the files
// open without sharing (indexers and virus scanners briefly do that to fresh files).
template <class Attempt> DWORD with_retries(const ReplaceSteps& retry, Attempt attempt) {
    for (int n = 1;; ++n) {
        if (attempt()) return ERROR_SUCCESS;
        const DWORD code = ::GetLastError();
        if (code != ERROR_SHARING_VIOLATION || n >= retry.attempts) return code;
        std::this_thread::sleep_for(retry.pause);
    }
}

DWORD move_into_place(const fs::path& temp, const fs::path& target, const ReplaceSteps& retry) {
    return with_retries(retry, [&] {
        return ::MoveFileExW(extended(temp).c_str(), extended(target).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
}

} // namespace

Result<void> write_flushed(const fs::path& temp, std::string_view bytes) {
    // CREATE_NEW: a file planted under the name in advance is never opened or written. The
    // folder is the document's, named from outside: should the name reach a pipe after all, its
    // server may learn who we are but never act as us.
    HANDLE file = ::CreateFileW(
        extended(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failure(error_text(::GetLastError()));
    if (!write_all(file, bytes) || !::FlushFileBuffers(file)) {
        const DWORD code = ::GetLastError();
        (void)::CloseHandle(file); // the write's own error is the one to report
        delete_temp(temp);
        return failure(error_text(code));
    }
    if (!::CloseHandle(file)) {
        const DWORD code = ::GetLastError();
        delete_temp(temp);
        return failure(error_text(code));
    }
    return {};
}

Result<void> replace(const fs::path& temp, const fs::path& target, const ReplaceSteps& steps) {
    const DWORD attributes = ::GetFileAttributesW(extended(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // A file never replaces a folder. Windows refuses it as access denied; some
        // implementations of ReplaceFileW (Wine's) would move the folder aside instead.
        delete_temp(temp);
        return failure(error_text(ERROR_ACCESS_DENIED));
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (const DWORD code = move_into_place(temp, target, steps); code != ERROR_SUCCESS) {
            delete_temp(temp);
            return failure(error_text(code));
        }
        return {};
    }
    // ReplaceFileW keeps the replaced file's attributes, security and creation time.
    const DWORD code = with_retries(steps, [&] {
        return steps.replace_file(extended(target).c_str(), extended(temp).c_str(), nullptr, 0,
                                  nullptr, nullptr) != 0;
    });
    if (code == ERROR_SUCCESS) return {};
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        // Without a backup name this error means the replaced file is already gone, and the
        // temporary file holds the only copy of the document: it must not be deleted. Give it
        // the target's name; when even that fails, leave it where it is and say so.
        const DWORD again = move_into_place(temp, target, steps);
        if (again == ERROR_SUCCESS) return {};
        return failure(error_text(code) + " The saved content is kept in " + narrow(temp.native()) +
                       ".");
    }
    delete_temp(temp);
    return failure(error_text(code));
}

} // namespace platform::win32
