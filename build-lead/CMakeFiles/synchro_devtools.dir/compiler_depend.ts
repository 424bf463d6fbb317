# CMAKE generated file: DO NOT EDIT!
# Timestamp file for compiler generated dependencies management for synchro_devtools.
