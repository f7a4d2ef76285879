/*
 * Each path comes from a compile-time macro, and pydicom's data folder is split into its
 * test_files and charset_files folders to find fixtures by name.
 */
#pragma once
#include <string>

// Where the tests find their fixtures.
inline std::string PydicomDataDir() { return TESSAVO_PYDICOM_DATA; }
inline std::string PydicomTestFile(const std::string& name) { return PydicomDataDir() + "/test_files/" + name; }
inline std::string PydicomCharsetFile(const std::string& name) { return PydicomDataDir() + "/charset_files/" + name; }
// SplitFramesCommand runs tests/common/split_frames.py from below this folder.
inline std::string SourceDir() { return TESSAVO_SOURCE_DIR; }
inline std::string BinaryDir() { return TESSAVO_BINARY_DIR; }
