# Every entry point over one install per corpus case (by hand:
# ./test.sh --slow); the suite's own run covers the first installs.
add_test(NAME settings_corpus.every_install
  COMMAND talvex_tests --gtest_filter=SettingsCorpus.ARun*)
set_tests_properties(settings_corpus.every_install PROPERTIES LABELS slow TIMEOUT 3600
  ENVIRONMENT "TALVEX_CORPUS_WIDE=1;SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
