# Hardening of every shipped binary, as Debian's own packages are built (dpkg-buildflags'
# "hardening=+all" less what the compiler already does by default) and as Windows expects of a
# program today. The fuzz build keeps its sanitizers' own flags: it ships nothing.
#
# Linux: position-independent executables (ASLR for the program as for its libraries), stack
# protectors on every function with an array or an address taken, the C library's checked
# variants of string and memory functions where the size is known (they need the optimiser, so a
# Debug build goes without), and the relocations read-only after start with every symbol bound
# at start (full RELRO), so no table of addresses stays writable.
#
# Windows (the link flags only): a relocatable image placed anywhere in the 64-bit address space
# (ASLR, high-entropy ASLR) and memory that is data never run as code (DEP).

if(WIN32)
  add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
add_compile_options(-fstack-protector-strong
                    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro LINKER:-z,now)
