#!/usr/bin/env python3
"""Reads a map through the GDAL driver with GDAL's own clients and compares
what they get with what sectormap itself exported from the same map.

usage: clients_check.py CHECK ARGS...   (run by gdal/gdal_clients_test.cpp)

The driver is found through GDAL_DRIVER_PATH. Prints what differs and exits
1 when anything does; exits 0 when everything agrees.
"""
import json
import math
import os
import subprocess
import sys

faults = []


def fault(text):
    faults.append(text)
    print("clients_check: " + text)


def run(args, ok=True):
    done = subprocess.run(args, capture_output=True, text=True)
    if ok and done.returncode != 0:
        fault("%s failed (%d): %s" % (" ".join(args), done.returncode, done.stderr.strip()))
    return done


def gdal_array(path, band=1):
    from osgeo import gdal
    gdal.UseExceptions()
    ds = gdal.Open(path)
    return ds.GetRasterBand(band).ReadAsArray()


def same_bits(name, got, want):
    """Equal shapes and equal bits, NaN payloads included."""
    import numpy
    if got.shape != want.shape:
        fault("%s: shape %s, expected %s" % (name, got.shape, want.shape))
        return
    if got.dtype != want.dtype:
        fault("%s: type %s, expected %s" % (name, got.dtype, want.dtype))
        return
    width = {1: numpy.uint8, 2: numpy.uint16, 4: numpy.uint32, 8: numpy.uint64}[got.dtype.itemsize]
    differ = numpy.argwhere(got.view(width) != want.view(width))
    if len(differ):
        y, x = differ[0]
        fault("%s: %d pixels differ, the first at (%d, %d): %r, expected %r"
              % (name, len(differ), x, y, got[y, x], want[y, x]))


def check_info(mp, info_json, spacing):
    """gdalinfo -json: size, bands, types, geotransform, metadata."""
    info = json.load(open(info_json))
    args = ["gdalinfo", "-json", "-mdd", "all", mp]
    if spacing != "1":
        args[1:1] = ["-oo", "SPACING=" + spacing]
    got = json.loads(run(args).stdout or "{}")
    if not got:
        return
    s = float(spacing)
    if got.get("driverShortName") != "SectorMap":
        fault("driver %r" % got.get("driverShortName"))
    if got.get("size") != [info["vertsX"], info["vertsY"]]:
        fault("size %r, /info says %r" % (got.get("size"), [info["vertsX"], info["vertsY"]]))
    types = [(b["band"], b["type"], b.get("block")) for b in got.get("bands", [])]
    if types != [(1, "Float32", [32, 32]), (2, "UInt16", [32, 32]), (3, "Float32", [32, 32])]:
        fault("bands %r" % types)
    nodata = [b.get("noDataValue") for b in got.get("bands", [])]
    if len(nodata) != 3 or nodata[0] is not None or nodata[1] is not None or nodata[2] != "NaN":
        fault("no-data values %r" % nodata)
    if got.get("geoTransform") != [0.0, s, 0.0, info["vertsY"] * s, 0.0, -s]:
        fault("geotransform %r" % got.get("geoTransform"))
    meta = got.get("metadata", {})
    header = meta.get("", {})
    for key in ("sectorsX", "sectorsY", "vertsX", "vertsY", "heightScaleBits", "headerWord1", "headerWord2",
                "headerWord3", "baseName"):
        if header.get(key) != str(info[key]):
            fault("metadata %s = %r, /info says %r" % (key, header.get(key), info[key]))
    if float(header.get("heightScale", "nan")) != info["heightScale"]:
        fault("heightScale %r, /info says %r" % (header.get("heightScale"), info["heightScale"]))
    if float(header.get("spacing", "nan")) != s:
        fault("spacing %r" % header.get("spacing"))
    summary = meta.get("SECTORMAP_SUMMARY", {})
    ground = info["ground"]
    for key in ("vertexCount", "lowestHeight", "highestHeight", "meanHeight", "lowestWorldHeight",
                "highestWorldHeight", "meanWorldHeight"):
        if float(summary.get("ground." + key, "nan")) != float(ground[key]):
            fault("summary ground.%s = %r, /info says %r" % (key, summary.get("ground." + key), ground[key]))
    water = info["water"]
    if summary.get("water.sectorsWithWater") != str(water["sectorsWithWater"]):
        fault("summary water.sectorsWithWater %r" % summary.get("water.sectorsWithWater"))
    if summary.get("water.ids") != ",".join(str(w["id"]) for w in water["ids"]):
        fault("summary water.ids %r, /info has %r" % (summary.get("water.ids"), [w["id"] for w in water["ids"]]))
    for w in water["ids"]:
        box = "%d,%d,%d,%d" % (w["minX"], w["minY"], w["maxX"], w["maxY"])
        if summary.get("water.id%d.box" % w["id"]) != box or summary.get("water.id%d.tileCount" % w["id"]) != str(w["tileCount"]):
            fault("summary of water id %d differs from /info's" % w["id"])
    sub = meta.get("SUBDATASETS", {})
    name = sub.get("SUBDATASET_1_NAME", "")
    if name != "SECTORMAP_WATERIDS:" + mp:
        fault("subdataset %r" % name)
        return
    tiles = json.loads(run(["gdalinfo", "-json", name]).stdout or "{}")
    if tiles.get("size") != [info["sectorsX"] * 16, info["sectorsY"] * 16]:
        fault("water id size %r" % tiles.get("size"))
    if [(b["type"], b.get("noDataValue")) for b in tiles.get("bands", [])] != [("UInt16", 65535)]:
        fault("water id band %r" % tiles.get("bands"))
    if tiles.get("geoTransform") != [0.0, 2.0, 0.0, float(info["vertsY"]), 0.0, -2.0]:
        fault("water id geotransform %r" % tiles.get("geoTransform"))


def check_translate(mp, elw, el16, out, elw30=None):
    """gdal_translate of bands 1 and 2 equals /elw and /el16, bit for bit;
    gdalwarp onto the same grid too."""
    run(["gdal_translate", "-q", "-b", "1", "-of", "GTiff", mp, out + "/b1.tif"])
    run(["gdal_translate", "-q", "-b", "2", "-of", "GTiff", mp, out + "/b2.tif"])
    run(["gdalwarp", "-q", "-overwrite", "-r", "near", mp, out + "/warped.tif"])
    if faults:
        return
    same_bits("band 1 against /elw", gdal_array(out + "/b1.tif"), gdal_array(elw))
    same_bits("band 2 against /el16", gdal_array(out + "/b2.tif"), gdal_array(el16))
    same_bits("gdalwarp band 1 against /elw", gdal_array(out + "/warped.tif"), gdal_array(elw))
    # Windows that start and end inside blocks, through the driver's own reading.
    from osgeo import gdal
    ds = gdal.Open(mp)
    whole = gdal_array(elw)
    for x, y, w, h in ((5, 7, 50, 40), (31, 33, 2, 30), (0, 0, ds.RasterXSize, 1), (ds.RasterXSize - 3, 60, 3, 5)):
        same_bits("window %d %d %d %d" % (x, y, w, h), ds.GetRasterBand(1).ReadAsArray(x, y, w, h),
                  whole[y:y + h, x:x + w])
    # Resampled by GDAL, as a GIS zoomed out reads it: as the export resampled.
    exported = gdal.Open(elw)  # kept: a band outlives no dataset
    export = exported.GetRasterBand(1)
    for bx, by in ((ds.RasterXSize // 3, ds.RasterYSize // 3), (7, 5)):
        same_bits("band 1 read at %d x %d" % (bx, by), ds.GetRasterBand(1).ReadAsArray(buf_xsize=bx, buf_ysize=by),
                  export.ReadAsArray(buf_xsize=bx, buf_ysize=by))
    # Read as another type, GDAL converts; as Float64, the same values.
    same_bits("band 2 as Float64", ds.GetRasterBand(2).ReadAsArray(buf_type=gdal.GDT_Float64),
              gdal_array(el16).astype("float64"))
    # Placed where the export places the map.
    if ds.GetGeoTransform() != exported.GetGeoTransform():
        fault("geotransform %r, /elw %r" % (ds.GetGeoTransform(), exported.GetGeoTransform()))
    # At another spacing, what /elw writes under the same spacing.
    if elw30 is not None:
        at30 = gdal.OpenEx(mp, open_options=["SPACING=30"])
        same_bits("band 1 at SPACING=30 against /spacing 30 /elw", at30.GetRasterBand(1).ReadAsArray(),
                  gdal_array(elw30))
        if at30.GetGeoTransform() != gdal.Open(elw30).GetGeoTransform():
            fault("geotransform at SPACING=30 %r, /elw %r" % (at30.GetGeoTransform(), gdal.Open(elw30).GetGeoTransform()))


def check_gdaldem(mp, elw, out):
    """gdaldem of the map equals gdaldem of the /elw export."""
    for what in ("hillshade", "slope"):
        run(["gdaldem", what, "-q", mp, "%s/map-%s.tif" % (out, what)])
        run(["gdaldem", what, "-q", elw, "%s/elw-%s.tif" % (out, what)])
        if not faults:
            same_bits(what, gdal_array("%s/map-%s.tif" % (out, what)), gdal_array("%s/elw-%s.tif" % (out, what)))


def check_python(mp, elw, el16):
    """osgeo.gdal and rasterio arrays equal the tool's exports."""
    import rasterio
    same_bits("osgeo.gdal band 1", gdal_array(mp, 1), gdal_array(elw))
    same_bits("osgeo.gdal band 2", gdal_array(mp, 2), gdal_array(el16))
    with rasterio.open(mp) as ds:
        same_bits("rasterio band 1", ds.read(1), gdal_array(elw))
        same_bits("rasterio band 2", ds.read(2), gdal_array(el16))
        if ds.nodatavals[2] is None or not math.isnan(ds.nodatavals[2]):
            fault("rasterio: band 3 no-data %r" % (ds.nodatavals,))


def check_srcwin(mp, out, width, height, expected):
    """gdal_translate -srcwin opens only the sector files it covers."""
    trace = out + "/trace"
    run(["strace", "-f", "-qq", "-e", "trace=openat", "-o", trace, "gdal_translate", "-q", "-srcwin", "0", "0",
         width, height, mp, out + "/corner.tif"])
    if faults:
        return
    base = os.path.basename(mp)[:-3]
    opened = set()
    for line in open(trace):
        if ".sec\"" in line and "= -1" not in line:
            name = line.split("\"")[1]
            opened.add(os.path.basename(name))
    want = set(expected.split(","))
    if opened != want:
        fault("-srcwin opened %d sector files, %s; expected %d: extra %s, missing %s"
              % (len(opened), base, len(want), sorted(opened - want)[:5], sorted(want - opened)[:5]))


def check_refused(mp, message):
    """gdal_translate fails with `message` and makes no output."""
    done = run(["gdal_translate", "-q", "-b", "1", mp, mp + ".out.tif"], ok=False)
    if done.returncode == 0:
        fault("gdal_translate of %s succeeded" % mp)
    if message not in done.stderr:
        fault("gdal_translate said %r, expected %r" % (done.stderr.strip(), message))


def check_identify(mp, other_mp, text_as_mp):
    """A map is told by its magic, not by its name; the driver reads only."""
    from osgeo import gdal
    got = json.loads(run(["gdalinfo", "-json", other_mp]).stdout or "{}").get("driverShortName")
    if got != "SectorMap":
        fault("%s opened by %r, not SectorMap" % (other_mp, got))
    done = run(["gdalinfo", text_as_mp], ok=False)
    if done.returncode == 0 or "sectormap: " in done.stderr or "not recognized" not in done.stderr:
        fault("%s, no map, is taken for one: %r" % (text_as_mp, done.stderr.strip()))
    done = run(["gdalinfo", "-oo", "SPACING=0", mp], ok=False)
    said = "sectormap: cannot open map %s: SPACING '0' is no grid spacing; a finite number above 0 is" % mp
    if done.returncode == 0 or said not in done.stderr:
        fault("SPACING=0: %r, expected %r" % (done.stderr.strip(), said))
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    ds = gdal.Open(mp, gdal.GA_Update)
    message = gdal.GetLastErrorMsg()
    gdal.PopErrorHandler()
    said = "sectormap: cannot open map %s for update: the SectorMap driver reads maps; sectormap writes them" % mp
    if ds is not None or message != said:
        fault("open for update: %r, expected %r" % (message, said))


def check_qgis(mp, elw, out):
    """A QGIS raster layer of the map is valid, with the statistics of the export's."""
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    from qgis.core import QgsApplication, QgsRasterLayer, QgsRasterBandStats
    app = QgsApplication([], False)
    app.initQgis()
    if True:
        layer = QgsRasterLayer(mp, "map", "gdal")
        export = QgsRasterLayer(elw, "elw", "gdal")
        if not layer.isValid():
            fault("QGIS: the layer of %s is not valid: %s" % (mp, layer.error().summary()))
            return
        if (layer.width(), layer.height(), layer.bandCount()) != (export.width(), export.height(), 3):
            fault("QGIS: %d x %d, %d bands" % (layer.width(), layer.height(), layer.bandCount()))
        got = layer.dataProvider().bandStatistics(1, QgsRasterBandStats.All)
        want = export.dataProvider().bandStatistics(1, QgsRasterBandStats.All)
        array = gdal_array(elw)
        # Sums gathered block by block: the sizes of the blocks, which differ,
        # may change the last bits of the mean and the deviation.
        for name, close in (("minimumValue", 0), ("maximumValue", 0), ("elementCount", 0), ("mean", 1e-12),
                            ("stdDev", 1e-12)):
            a, b = getattr(got, name), getattr(want, name)
            if abs(a - b) > close * abs(b):
                fault("QGIS: %s %r, the export's %r" % (name, a, b))
        if (got.minimumValue, got.maximumValue) != (float(array.min()), float(array.max())):
            fault("QGIS: range %r to %r, the export holds %r to %r"
                  % (got.minimumValue, got.maximumValue, array.min(), array.max()))
    # QGIS's own ending may crash headless; what was found is said already.
    sys.stdout.flush()
    os._exit(1 if faults else 0)


def main():
    check, args = sys.argv[1], sys.argv[2:]
    {"info": check_info, "translate": check_translate, "gdaldem": check_gdaldem, "python": check_python,
     "srcwin": check_srcwin, "refused": check_refused, "identify": check_identify, "qgis": check_qgis}[check](*args)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
