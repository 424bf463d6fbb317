file(REMOVE_RECURSE
  "libsynchro_platform.a"
)
