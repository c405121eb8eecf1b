"""libVimora in process: colour and tone of portrait photos from numpy arrays.

    import vimora
    with vimora.Enhancer() as enhancer:
        result = enhancer.enhance(rgb, portrait_mask, skin_mask, faces, strength=1.5)
        from_file = enhancer.enhance_file("photo.jpg", scene="auto")  # masks beside it, else found
    result.image       # uint8 H x W x 3, RGB
    result.report      # the fields of vimora-enhance --report

A folder of photos on Dask: ``vimora.run_batch(IN_DIR, OUT_DIR)`` or
``vimora-batch IN_DIR OUT_DIR``. ``CAPTURE_DEFAULTS``: the capture settings'
defaults, shared with vimora-enhance.

Importing the package sets one variable, OPENCL_LAYERS (the package's
OpenCL layer), unless the caller set it already.
"""

from importlib import metadata as _metadata

from ._paths import prepare_environment as _prepare_environment

_prepare_environment()

from ._enhancer import (  # noqa: E402  (the environment comes first)
    DEFAULTS as CAPTURE_DEFAULTS,
    CaptureRefused,
    Enhancer,
    Result,
    Tables,
    VimoraError,
    auto_masks,
    data_dir,
    read_photo,
)

__all__ = ["CAPTURE_DEFAULTS", "CaptureRefused", "Enhancer", "Result", "Tables", "VimoraError", "auto_masks",
           "data_dir", "read_photo", "run_batch"]


def run_batch(in_dir, out_dir, **options):
    """Enhances the photos of in_dir into out_dir on Dask: vimora.batch.run_batch,
    imported (with Dask) when first called."""
    from .batch import run_batch as run

    return run(in_dir, out_dir, **options)


def __getattr__(name: str):
    # The module vimora.batch loads Dask only when it is used.
    if name == "batch":
        import importlib

        return importlib.import_module(".batch", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
# The installed distribution's version, which pyproject.toml takes from
# project() in CMakeLists.txt; a copy of the package folder without its
# install record has none.
try:
    __version__ = _metadata.version("vimora")
except _metadata.PackageNotFoundError:
    __version__ = "unknown"
