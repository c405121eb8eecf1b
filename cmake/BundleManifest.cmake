# vimora_bundle_manifest(DIR dir FILES rel... [OPTIONAL_FILES rel...]
#                        [DEPENDS target...])
#
# Writes dir/VimoraBundle.manifest, the size and BLAKE2b-256 digest of each
# named file (paths relative to dir; OPTIONAL_FILES are left out when the
# build did not make them), with the tool vimora_bundle_manifest,
# after the targets that make the files; the library checks the files it
# reads at initialisation against it. The target vimora_bundle_manifest_data
# is part of the default build. The install rule that copies dir carries the
# manifest with it.
#
# The tuning files are left out: the sealed one is authenticated when it is
# deciphered, and the plain one is read only with encryption switched off, a
# developer's setting meant for editing its values in place.
function(vimora_bundle_manifest)
  cmake_parse_arguments(M "" "DIR" "FILES;OPTIONAL_FILES;DEPENDS" ${ARGN})
  set(_manifest "${M_DIR}/VimoraBundle.manifest")
  set(_paths "")
  foreach(_f IN LISTS M_FILES)
    list(APPEND _paths "${M_DIR}/${_f}")
  endforeach()
  set(_optional "")
  if(M_OPTIONAL_FILES)
    set(_optional --optional ${M_OPTIONAL_FILES})
  endif()
  add_custom_command(OUTPUT "${_manifest}"
    COMMAND vimora_bundle_manifest "${M_DIR}" ${M_FILES} ${_optional}
    DEPENDS vimora_bundle_manifest ${_paths} ${M_DEPENDS}
    COMMENT "Data bundle manifest"
    VERBATIM)
  add_custom_target(vimora_bundle_manifest_data ALL DEPENDS "${_manifest}")
  if(M_DEPENDS)
    add_dependencies(vimora_bundle_manifest_data ${M_DEPENDS})
  endif()
endfunction()
