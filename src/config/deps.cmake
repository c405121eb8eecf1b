# tinyxml2 for the generic XML configuration reader.
find_package(tinyxml2 REQUIRED)
target_link_libraries(vimora_iface INTERFACE tinyxml2::tinyxml2)
