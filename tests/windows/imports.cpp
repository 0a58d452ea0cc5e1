/*
 * Swaps one entry in the running executable's own import table for as long as an ImportPatch
 * lives. The constructor walks the loaded image's headers to the slot that holds the function's
 * address, keeps that address and writes the replacement over it; the destructor writes the kept
 * address back. Calls that other modules make through their own tables are not redirected.
 */
#include "imports.h"

#include <gtest/gtest.h>

#include <string>

namespace wintest {

namespace {

// The import table's entry for `function`, by name, in whichever library it comes from.
void** import_slot(std::string_view function) {
    // A null module name gives the base of the executable itself, and the offsets read from its
    // headers below all count from there.
    auto* base = reinterpret_cast<std::uint8_t*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        // The names are in the lookup table; the addresses the loader filled in, in the same
        // order, in the address table.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base +
            (library->OriginalFirstThunk ? library->OriginalFirstThunk : library->FirstThunk));
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            // An import by ordinal carries a number where the others carry the offset of a name,
            // so there is nothing to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* named =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (function == reinterpret_cast<const char*>(named->Name))
                return reinterpret_cast<void**>(&addresses->u1.Function);
        }
    }
    return nullptr;
}

void put(void** slot, void* value) {
    DWORD was = 0;
    // The loader may leave the table's page read-only, so it is made writable for this one store
    // and then given back the protection it had.
    EXPECT_TRUE(::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was));
    *slot = value;
    DWORD ignored = 0;
    EXPECT_TRUE(::VirtualProtect(slot, sizeof *slot, was, &ignored));
}

} // namespace

ImportPatch::ImportPatch(std::string_view function, void* replacement)
    : slot_(import_slot(function)) {
    EXPECT_TRUE(slot_) << "the program imports no " << std::string(function);
    // EXPECT_TRUE records a failure but does not stop, so without this return the null slot would
    // be read. The destructor makes the same test.
    if (!slot_) return;
    original_ = *slot_;
    put(slot_, replacement);
}

ImportPatch::~ImportPatch() {
    if (slot_) put(slot_, original_);
}

} // namespace wintest
