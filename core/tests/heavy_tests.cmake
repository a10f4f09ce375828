# Included by CTest after test discovery. The tests that run real developer tools, a real
# browser, write large archives or build chains 100,000 folders deep take many times longer
# than the rest: they start first, so that a parallel run does not end waiting on one of them
# started last.
set(vantorel_heavy_tests
    "^(CreateArchive|RealNodeLists|RealPythonLists|RealToolchainLists|RealTools|BrowsersRealChromium|SpotlightBundleHits)\\.|^PackagesCommands\\.WholeHome|^ScanProjects\\.RestoreCommands|OneHundredThousandDeep")
foreach(vantorel_test IN LISTS core_tests_TESTS app_tests_TESTS)
  if(vantorel_test MATCHES "${vantorel_heavy_tests}")
    set_tests_properties("${vantorel_test}" PROPERTIES COST 1000)
  endif()
endforeach()
