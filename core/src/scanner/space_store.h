#pragma once

namespace vantorel::scanner {

/// The recent disk scans kept in memory for the space map. (Filled in with the scanner.)
class SpaceStore {
public:
    SpaceStore() = default;
};

}  // namespace vantorel::scanner
