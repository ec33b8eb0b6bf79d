// An empty program built with the programs' hardening: the GNU properties
// in its notes are what this compiler, linker and C library can give any
// program (see hardening_check.cmake).

int main()
{
    return 0;
}
