// An SDK build that lacks most functions: only these three are exported.
#define TAVO_EXPORT extern "C" __attribute__((visibility("default")))

TAVO_EXPORT int Tavo_Init(const char *)
{
    return 7;
}

TAVO_EXPORT int Tavo_GetLastErrorCode()
{
    return 42;
}

TAVO_EXPORT int Tavo_FiniLib()
{
    return 0;
}
