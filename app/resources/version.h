#pragma once

// The tool's one version number: the About box, every program's --version
// and the package (CMakeLists.txt reads it from here).
#define KDX_VERSION "1.05"
