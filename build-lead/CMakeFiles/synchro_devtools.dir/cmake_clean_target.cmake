file(REMOVE_RECURSE
  "libsynchro_devtools.a"
)
