file(REMOVE_RECURSE
  "libsynchro_reference.a"
)
