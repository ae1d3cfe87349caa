// From the entry to main and exit: the static constructors first, as C++ has them.
#include <cstdlib>

int main();

extern "C" {
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();

[[noreturn]] void dos_start()
{
    for (void (**f)() = __init_array_start; f != __init_array_end; ++f)
        (*f)();
    std::exit(main());
}
}
