file(REMOVE_RECURSE
  "libsynchro_test_support.a"
)
