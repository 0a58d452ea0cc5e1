// The two halves of a safe file replace: the new content written and flushed to a temporary file,
// then put in the target's place in one step.

#include "win32.h"

#include <aclapi.h>

#include <memory>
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

// Whether the open file's owner is this process's user, or the owner the process gives the
// objects it creates (an elevated administrator's files belong to the Administrators group).
// False when either cannot be read.
bool owned_by_this_user(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    auto matches = [&](TOKEN_INFORMATION_CLASS which) {
        DWORD size = 0;
        (void)::GetTokenInformation(token, which, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size == 0 || !::GetTokenInformation(token, which, buffer.data(), size, &size))
            return false;
        // TOKEN_USER and TOKEN_OWNER both begin with the SID's address.
        const PSID sid = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                            : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        return ::EqualSid(sid, owner) != FALSE;
    };
    const bool ours = matches(TokenUser) || matches(TokenOwner);
    (void)::CloseHandle(token); // only queried
    return ours;
}

} // namespace

void remove_leftover(const fs::path& leftover) {
    // Shared with nobody: while a save still has its temporary file open (it shares nothing
    // either), this open fails and the file stays. A link is opened as itself, never followed.
    HANDLE file =
        ::CreateFileW(extended(leftover).c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                      nullptr, OPEN_EXISTING,
                      FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                      nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    constexpr DWORD not_ours = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                               FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_HIDDEN;
    const bool ours = ::GetFileType(file) == FILE_TYPE_DISK &&
                      ::GetFileInformationByHandle(file, &info) &&
                      (info.dwFileAttributes & not_ours) == 0 && info.nNumberOfLinks == 1 &&
                      owned_by_this_user(file);
    if (ours) {
        FILE_DISPOSITION_INFO gone{};
        gone.DeleteFile = TRUE;
        // A leftover that cannot go waits for the next save.
        (void)::SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
    }
    (void)::CloseHandle(file); // the deletion, if any, happens here
}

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
