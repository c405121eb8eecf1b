# The data bundle in build/data (installed as share/vimora): what it holds and
# how each piece is made. The tools that make the pieces (vimora_clc,
# vaultra_seal, the Python generators) live under tools/; this file is the
# only place that assembles the bundle.
#
#   VimoraClKernel.cl, VimoraClKernel.bin   kernel program and its device binary   (vimora_kernels)
#   Vimora.bin, lutf.raw, lutb.raw          day model container and basis tables   (vimora_model_data)
#   night/{Vimora.bin,lutf.raw,lutb.raw}    the night copies                       (vimora_model_data)
#   VimoraCfg.xml, VimoraCfg.xml.enc        tuning file, plain and enciphered      (tuning_data)
#   enhance/selfie_segmentation.onnx        person model of vimora-enhance --auto  (enhance_person_model)
#
#   VimoraBundle.manifest                   sizes and BLAKE2b digests of the files the
#                                           library reads at initialisation    (vimora_bundle_manifest_data)
#
# Every file is listed in VIMORA_BUNDLE_OUTPUTS and every target making them
# in VIMORA_BUNDLE_TARGETS. A step over the whole bundle is one more custom
# command here, with
#   DEPENDS ${VIMORA_BUNDLE_OUTPUTS} ${VIMORA_BUNDLE_TARGETS}
# and its output appended to VIMORA_BUNDLE_OUTPUTS.
set(VIMORA_BUNDLE_OUTPUTS "")
set(VIMORA_BUNDLE_TARGETS "")

# --- Kernel program ----------------------------------------------------------
# The program is its source files joined in this order: the main file first
# (its header and the kernels' shared declarations), then the shared helpers,
# then the stage families. A .cl file under kernels/ missing here is an error.
set(VIMORA_KERNEL_SOURCES
  kernels/VimoraClKernel.cl
  kernels/common/colour.cl
  kernels/lut_apply.cl
  kernels/preprocess.cl
  kernels/resample.cl)
set(_kernel_inputs "")
foreach(_k IN LISTS VIMORA_KERNEL_SOURCES)
  list(APPEND _kernel_inputs "${CMAKE_SOURCE_DIR}/${_k}")
endforeach()
file(GLOB_RECURSE _kernel_found RELATIVE "${CMAKE_SOURCE_DIR}" CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/kernels/*.cl")
foreach(_k IN LISTS _kernel_found)
  if(NOT _k IN_LIST VIMORA_KERNEL_SOURCES)
    message(FATAL_ERROR "${_k} is not in the kernel program: add it to VIMORA_KERNEL_SOURCES in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()

# A cross build runs the compiler through the emulator, on the target's OpenCL
# (the arm64 PoCL under qemu); where that cannot make a binary, the bundle
# keeps the source program and the build says so.
set(_clc_mode "")
if(CMAKE_CROSSCOMPILING)
  set(_clc_mode --allow-source-only)
endif()
set(_kernel_outputs "${VIMORA_DATA_DIR}/VimoraClKernel.cl" "${VIMORA_DATA_DIR}/VimoraClKernel.bin")
add_custom_command(
  OUTPUT ${_kernel_outputs}
  COMMAND ${CMAKE_COMMAND} -E env "POCL_CACHE_DIR=${CMAKE_BINARY_DIR}/pocl-cache" "${VIMORA_POCL_LSAN_ENV}"
          ${VIMORA_TOOL_EMULATOR} $<TARGET_FILE:vimora_clc> ${_clc_mode}
          ${_kernel_outputs}
          ${_kernel_inputs}
  DEPENDS vimora_clc ${_kernel_inputs}
  COMMENT "Compiling the kernel program"
  VERBATIM)
add_custom_target(vimora_kernels ALL DEPENDS ${_kernel_outputs})
list(APPEND VIMORA_BUNDLE_OUTPUTS ${_kernel_outputs})
list(APPEND VIMORA_BUNDLE_TARGETS vimora_kernels)

# --- Model containers and basis tables (day, night/) -------------------------
# The deterministic generators of tools/model always write the constructed
# bundle into build/data-constructed (tests that pin the constructed model's
# outputs read it there). The bundle in build/data is the trained one of
# data/trained/{day,night}/ (made by tools/train/train.sh) when its three
# files are there, and the constructed one otherwise.
set(VIMORA_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with python3-numpy and python3-onnx")
set(VIMORA_CONSTRUCTED_DATA_DIR "${CMAKE_BINARY_DIR}/data-constructed" CACHE INTERNAL "")
set(_gen "${CMAKE_SOURCE_DIR}/tools/model")
set(_model_deps "${_gen}/gen_vimora_model.py" "${_gen}/vimora_model_container.py")
set(_model_outputs "")
set(VIMORA_TRAINED_BUNDLE "" CACHE INTERNAL "")
foreach(_scene day night)
  if(_scene STREQUAL "day")
    set(_sub "")
  else()
    set(_sub "/night")
  endif()
  set(_con "${VIMORA_CONSTRUCTED_DATA_DIR}${_sub}")
  set(_out "${VIMORA_DATA_DIR}${_sub}")
  set(_trained "${CMAKE_SOURCE_DIR}/data/trained/${_scene}")
  add_custom_command(OUTPUT "${_con}/Vimora.bin"
    COMMAND "${VIMORA_PYTHON}" "${_gen}/gen_vimora_model.py" --scene ${_scene} --out "${_con}/Vimora.bin"
    DEPENDS ${_model_deps}
    COMMENT "Constructed model container (${_scene})" VERBATIM)
  add_custom_command(OUTPUT "${_con}/lutf.raw" "${_con}/lutb.raw"
    COMMAND "${VIMORA_PYTHON}" "${_gen}/gen_basis_luts.py" --scene ${_scene} --out-dir "${_con}"
    DEPENDS "${_gen}/gen_basis_luts.py"
    COMMENT "Constructed basis tables (${_scene})" VERBATIM)
  list(APPEND _model_outputs "${_con}/Vimora.bin" "${_con}/lutf.raw" "${_con}/lutb.raw")
  if(EXISTS "${_trained}/Vimora.bin" AND EXISTS "${_trained}/lutf.raw" AND EXISTS "${_trained}/lutb.raw")
    set(_src "${_trained}")
    set(VIMORA_TRAINED_BUNDLE "${VIMORA_TRAINED_BUNDLE};${_scene}" CACHE INTERNAL "")
  else()
    set(_src "${_con}")
  endif()
  foreach(_f Vimora.bin lutf.raw lutb.raw)
    add_custom_command(OUTPUT "${_out}/${_f}"
      COMMAND "${CMAKE_COMMAND}" -E copy "${_src}/${_f}" "${_out}/${_f}"
      DEPENDS "${_src}/${_f}"
      COMMENT "Bundle ${_scene}: ${_f}" VERBATIM)
    list(APPEND _model_outputs "${_out}/${_f}")
    list(APPEND VIMORA_BUNDLE_OUTPUTS "${_out}/${_f}")
  endforeach()
endforeach()
if(VIMORA_TRAINED_BUNDLE)
  message(STATUS "Data bundle: trained (${VIMORA_TRAINED_BUNDLE}) from data/trained")
else()
  message(STATUS "Data bundle: constructed (no trained bundle in data/trained)")
endif()
add_custom_target(vimora_model_data ALL DEPENDS ${_model_outputs})
list(APPEND VIMORA_BUNDLE_TARGETS vimora_model_data)

# --- Tuning file --------------------------------------------------------------
# VimoraCfg.xml (plain) and VimoraCfg.xml.enc (enciphered with the build
# tree's own key, made at first build and never committed:
# build/device/vaultra.key).
set(VIMORA_VAULTRA_KEY "${VIMORA_DEVICE_ROOT}/vaultra.key" CACHE INTERNAL "Key file of the host decryption library")
set(_cfg_src "${CMAKE_SOURCE_DIR}/data/VimoraCfg.xml")
set(_cfg_plain "${VIMORA_DATA_DIR}/VimoraCfg.xml")
set(_cfg_sealed "${VIMORA_DATA_DIR}/VimoraCfg.xml.enc")
add_custom_command(OUTPUT "${VIMORA_VAULTRA_KEY}"
  COMMAND vaultra_seal genkey "${VIMORA_VAULTRA_KEY}"
  COMMENT "Making the build tree's decryption key")
add_custom_command(OUTPUT "${_cfg_plain}"
  COMMAND ${CMAKE_COMMAND} -E copy "${_cfg_src}" "${_cfg_plain}"
  DEPENDS "${_cfg_src}")
add_custom_command(OUTPUT "${_cfg_sealed}"
  COMMAND vaultra_seal seal "${VIMORA_VAULTRA_KEY}" "${_cfg_src}" "${_cfg_sealed}"
  DEPENDS vaultra_seal "${_cfg_src}" "${VIMORA_VAULTRA_KEY}"
  COMMENT "Enciphering the tuning file")
add_custom_target(tuning_data ALL DEPENDS "${_cfg_plain}" "${_cfg_sealed}")
list(APPEND VIMORA_BUNDLE_OUTPUTS "${_cfg_plain}" "${_cfg_sealed}")
list(APPEND VIMORA_BUNDLE_TARGETS tuning_data)

# --- Person segmentation model of vimora-enhance --auto ------------------------
# MediaPipe's selfie segmentation .tflite from the mediapipe 0.10.14 wheel,
# converted once to ONNX for OpenCV's DNN. The set-up step
# (tools/install_deps.sh) fetches the wheel and the converter's venv into
# .cache/; without them --auto falls back to GrabCut. Made only where the
# enhancer is built.
set(VIMORA_PERSON_MODEL "${VIMORA_DATA_DIR}/enhance/selfie_segmentation.onnx")
if(TARGET vimora-enhance)
  set(VIMORA_PERSON_WHEEL_DIR "${CMAKE_SOURCE_DIR}/.cache/pypi" CACHE PATH "Where the mediapipe 0.10.14 wheel is")
  set(VIMORA_CONVERTER_PYTHON "${CMAKE_SOURCE_DIR}/.cache/venv/bin/python" CACHE FILEPATH
    "Python with tflite, onnx and numpy")
  file(GLOB _person_wheel "${VIMORA_PERSON_WHEEL_DIR}/mediapipe-0.10.14-*.whl")
  if(_person_wheel AND EXISTS "${VIMORA_CONVERTER_PYTHON}")
    list(GET _person_wheel 0 _person_wheel)
    set(_conv "${CMAKE_SOURCE_DIR}/desk/auto/person_model/convert_selfie_tflite.py")
    set(_tflite "${CMAKE_BINARY_DIR}/desk/selfie_segmentation.tflite")
    add_custom_command(OUTPUT "${_tflite}"
      COMMAND "${VIMORA_CONVERTER_PYTHON}" -c
        "import sys,zipfile; open(sys.argv[2],'wb').write(zipfile.ZipFile(sys.argv[1]).read('mediapipe/modules/selfie_segmentation/selfie_segmentation.tflite'))"
        "${_person_wheel}" "${_tflite}"
      DEPENDS "${_person_wheel}" COMMENT "Person segmentation model from the mediapipe wheel" VERBATIM)
    add_custom_command(OUTPUT "${VIMORA_PERSON_MODEL}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${VIMORA_DATA_DIR}/enhance"
      COMMAND "${VIMORA_CONVERTER_PYTHON}" "${_conv}" "${_tflite}" "${VIMORA_PERSON_MODEL}"
      DEPENDS "${_tflite}" "${_conv}" COMMENT "Converting the person segmentation model to ONNX" VERBATIM)
    add_custom_target(enhance_person_model ALL DEPENDS "${VIMORA_PERSON_MODEL}")
    add_dependencies(vimora-enhance enhance_person_model)
    list(APPEND VIMORA_BUNDLE_OUTPUTS "${VIMORA_PERSON_MODEL}")
    list(APPEND VIMORA_BUNDLE_TARGETS enhance_person_model)
  else()
    message(WARNING "mediapipe 0.10.14 wheel or converter venv missing (run tools/install_deps.sh): "
                    "vimora-enhance --auto will use GrabCut for the person mask")
  endif()
endif()

# --- Manifest ----------------------------------------------------------------
# The size and BLAKE2b-256 digest of every file the library reads at
# initialisation (models, tables, kernel program), written by
# vimora_bundle_manifest after the files are made; the library refuses a file
# that does not match. A cross build may not make the kernel binary, which is
# then left out. The tuning files are not listed: the sealed one is
# authenticated when it is deciphered, and the plain one is read only with
# encryption switched off, a developer's setting for editing values in place.
set(_manifest_files Vimora.bin lutf.raw lutb.raw night/Vimora.bin night/lutf.raw night/lutb.raw VimoraClKernel.cl)
set(_manifest_optional VimoraClKernel.bin)
set(_manifest "${VIMORA_DATA_DIR}/VimoraBundle.manifest")
set(_manifest_paths "")
foreach(_f IN LISTS _manifest_files)
  list(APPEND _manifest_paths "${VIMORA_DATA_DIR}/${_f}")
endforeach()
add_custom_command(OUTPUT "${_manifest}"
  COMMAND vimora_bundle_manifest "${VIMORA_DATA_DIR}" ${_manifest_files} --optional ${_manifest_optional}
  DEPENDS vimora_bundle_manifest ${_manifest_paths} vimora_model_data vimora_kernels
  COMMENT "Data bundle manifest"
  VERBATIM)
add_custom_target(vimora_bundle_manifest_data ALL DEPENDS "${_manifest}")
add_dependencies(vimora_bundle_manifest_data vimora_model_data vimora_kernels)
list(APPEND VIMORA_BUNDLE_OUTPUTS "${_manifest}")
list(APPEND VIMORA_BUNDLE_TARGETS vimora_bundle_manifest_data)
