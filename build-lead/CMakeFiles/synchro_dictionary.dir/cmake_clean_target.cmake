file(REMOVE_RECURSE
  "libsynchro_dictionary.a"
)
