#pragma once

// The tool's one version number: the About box, the version resource,
// every program's --version and the packages (CMakeLists.txt and
// package.sh read it from here; package.sh checks that the changelog and
// the metainfo say the same).
#define KDX_VERSION "1.06"
