// Test helper: crashes at a known line of a known function, for the test that reads a crash
// dump's address with a symbol file. Built, and stripped of its symbols, as the shipped
// programs are.
namespace crash_fixture {

// Read when it is used, so that the compiler cannot see the null pointer coming.
int* volatile g_target = nullptr;

__attribute__((noinline)) void store_through_null(int value) {
    *g_target = value;  // the crash
}

}  // namespace crash_fixture

int wmain() {
    crash_fixture::store_through_null(42);
    return 0;
}
