/* A shared library that exports neither PluginMain nor PluginProperties: the loader refuses it. */
int NotAPluginEntry(int selector) { return selector; }
