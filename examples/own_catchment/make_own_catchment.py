#!/usr/bin/env python3
"""Writes the grids, station files and gauge record of the small catchment
that docs/own-catchment.md sets up step by step.

A brook of 24 x 20 cells of 250 m (about 20 km2 inside the divide) that
drains south: two headwater valleys, west (subbasin 1) and east (subbasin 2),
join above the lower valley (subbasin 3), whose outlet carries the gauge.
Meadows and fields in the valleys, forest on the slopes; a loam and a
stony soil. Three rain gauges and two thermometers give daily records
(sums and means stamped 24:00 of their day) from January to March 2014:
snow in winter, a thaw with rain in February, melt in March. Beside them, the
two grids of the lake that docs/control-file.md adds under [lake_model].

usage: make_own_catchment.py [path of the velmo binary]
The grids and station files are written first; the gauge record is the
model itself with another parameter set plus noise (the walkthrough's
catchment has no real gauge), made by running velmo on a copy of the folder.
Everything is deterministic, so the committed files can be remade exactly.
"""

import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

NCOLS, NROWS, CELL = 24, 20, 250.0
XLL, YLL = 2612000.0, 1205000.0
NODATA = -9999

# Rain gauges and thermometers: name, x, y, elevation (m).
RAIN_GAUGES = [("Village", 2614875.0, 1205875.0, 540.0),
               ("Alp", 2613375.0, 1209625.0, 1010.0),
               ("Ridge", 2616875.0, 1209375.0, 1120.0)]
THERMOMETERS = [("Village", 2614875.0, 1205875.0, 540.0),
                ("Ridge", 2616875.0, 1209375.0, 1120.0)]
LAPSE = -0.0055  # degrees C per m, the winter lapse rate of the region
YEAR = 2014
MONTHS = (1, 2, 3)
MONTH_DAYS = {1: 31, 2: 28, 3: 31}


def inside(r, c):
    """The catchment: an oval inside the raster, narrowing to its outlet at the bottom."""
    x = (c - 12.5) / 11.0
    y = (r - 10.0) / 9.6
    if r >= 17:
        return abs(c - 12.5) <= 7.5 - 2.0 * (r - 17)
    return x * x + y * y <= 1.0


def axes(r):
    """Columns of the valley floors in row r: two headwaters that meet in row 13."""
    if r >= 13:
        return (12.5,)
    share = (13 - r) / 12.0
    return (12.5 - 6.0 * share, 12.5 + 6.0 * share)


def elevation(r, c):
    distance = min(abs(c - a) for a in axes(r))
    floor = 520.0 + 30.0 * (NROWS - r)
    return round(floor + 28.0 * distance ** 1.2 + 6.0 * math.sin(1.3 * c + 0.7 * r), 1)


CELLS = [(r, c) for r in range(1, NROWS + 1) for c in range(1, NCOLS + 1) if inside(r, c)]
Z = {cell: elevation(*cell) for cell in CELLS}
SET = set(CELLS)


def neighbours(r, c):
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            if (dr or dc) and (r + dr, c + dc) in SET:
                yield r + dr, c + dc, CELL * math.hypot(dr, dc)


def flow_network():
    """Steepest descent from every cell (D8); the outlet drains out of the raster."""
    down, slope = {}, {}
    for cell in CELLS:
        best, drop = None, 0.0
        for r, c, d in neighbours(*cell):
            s = (Z[cell] - Z[(r, c)]) / d
            if s > drop:
                best, drop = (r, c), s
        down[cell] = best
        slope[cell] = max(drop, 0.01)
    return down, slope


def subbasins(down):
    """1 and 2: the cells that drain through the headwaters' outlets; 3: the rest."""
    outlets = {(8, 10): 1, (8, 15): 2}
    codes = {}
    for cell in CELLS:
        at, code = cell, 3
        while at:
            if at in outlets:
                code = outlets[at]
                break
            at = down[at]
        codes[cell] = code
    return codes


def topographic_index(down, slope):
    """ln(a / tan b): a the area draining through the cell per unit contour (m), b its slope."""
    area = {cell: 1.0 for cell in CELLS}
    for cell in sorted(CELLS, key=lambda k: -Z[k]):
        if down[cell]:
            area[down[cell]] += area[cell]
    return {cell: round(math.log(area[cell] * CELL / slope[cell]), 3) for cell in CELLS}


def flow_times(down, codes):
    """Seconds to the outlet of the cell's own subbasin: 0.4 m/s in the brook, 0.05 m/s on slopes."""
    area = {cell: 1 for cell in CELLS}
    for cell in sorted(CELLS, key=lambda k: -Z[k]):
        if down[cell]:
            area[down[cell]] += area[cell]
    times = {}
    for cell in CELLS:
        seconds, at = 0.0, cell
        while down[at] and codes[down[at]] == codes[cell]:
            nxt = down[at]
            speed = 0.4 if area[at] >= 8 else 0.05
            seconds += CELL * math.hypot(nxt[0] - at[0], nxt[1] - at[1]) / speed
            at = nxt
        times[cell] = round(seconds + 300.0, -1)
    return times


def landuse(r, c):
    distance = min(abs(c - a) for a in axes(r))
    if distance <= 1.5:
        return 1  # meadows on the valley floors
    if Z[(r, c)] < 750.0:
        return 2  # fields on the lower slopes
    return 3  # forest


ALBEDO = {1: 0.23, 2: 0.20, 3: 0.12}

# The lake of the [lake_model] example of docs/control-file.md: two cells of
# the lower valley above the gauge, filled to one full level (m a.s.l.); the
# depth of each cell is the full level less its elevation as the elevation
# model holds it, so that every cell of the lake reaches the same level.
LAKE_CODE = 3
LAKE_CELLS = ((19, 12), (19, 13))
LAKE_LEVEL = 561.0


def grid_text(values, fmt):
    lines = [f"ncols {NCOLS}", f"nrows {NROWS}", f"xllcorner {XLL:.0f}", f"yllcorner {YLL:.0f}",
             f"cellsize {CELL:.0f}", f"nodata_value {NODATA}"]
    for r in range(1, NROWS + 1):
        lines.append(" ".join(fmt(values[(r, c)]) if (r, c) in values else str(NODATA)
                              for c in range(1, NCOLS + 1)))
    return "\n".join(lines) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        f.write(text)


def write_grids():
    down, slope = flow_network()
    pits = [cell for cell in CELLS if down[cell] is None]
    if len(pits) != 1:
        sys.exit(f"make_own_catchment.py: the elevation model has {len(pits)} cells without a lower neighbour")
    codes = subbasins(down)
    use = {cell: landuse(*cell) for cell in CELLS}
    times = flow_times(down, codes)
    grids = os.path.join(HERE, "grids")
    write(os.path.join(grids, "elevation.asc"), grid_text(Z, lambda v: f"{v:.1f}"))
    write(os.path.join(grids, "subbasins.asc"), grid_text(codes, str))
    write(os.path.join(grids, "topo_index.asc"), grid_text(topographic_index(down, slope), lambda v: f"{v:.3f}"))
    write(os.path.join(grids, "flow_times.asc"), grid_text(times, lambda v: f"{v:.0f}"))
    write(os.path.join(grids, "landuse.asc"), grid_text(use, str))
    write(os.path.join(grids, "albedo.asc"), grid_text({k: ALBEDO[u] for k, u in use.items()}, lambda v: f"{v:.2f}"))
    write(os.path.join(grids, "soil.asc"), grid_text({k: 1 if u != 3 else 2 for k, u in use.items()}, str))
    write(os.path.join(grids, "lake.asc"), grid_text({k: LAKE_CODE for k in LAKE_CELLS}, str))
    depths = {k: LAKE_LEVEL - round(Z[k], 1) for k in LAKE_CELLS}
    write(os.path.join(grids, "lake_depth.asc"), grid_text(depths, lambda v: f"{v:.1f}"))
    counts = {s: sum(1 for k in CELLS if codes[k] == s) for s in (1, 2, 3)}
    print(f"{len(CELLS)} cells ({len(CELLS) * CELL * CELL / 1e6:.2f} km2), subbasins {counts} "
          f"({', '.join(f'{n * CELL * CELL / 1e6:.4f}' for n in counts.values())} km2), "
          f"elevation {min(Z.values()):.0f} to {max(Z.values()):.0f} m, "
          f"flow times {min(times.values()):.0f} to {max(times.values()):.0f} s, outlet {pits[0]}")


def weather():
    """Per day: the mean temperature at the village (degrees C) and its precipitation (mm)."""
    rnd = random.Random(2014)
    days = []
    for month in MONTHS:
        for day in range(1, MONTH_DAYS[month] + 1):
            n = len(days)
            # Cold January, a mild spell with rain mid-February, a spring warming in March.
            t = -2.0 + 0.08 * n + 5.0 * math.exp(-((n - 45) / 4.0) ** 2) + rnd.gauss(0.0, 2.2)
            wet = rnd.random() < (0.42 if month < 3 else 0.35)
            p = round(rnd.expovariate(1.0 / 7.0), 1) if wet else 0.0
            if 43 <= n <= 46:
                p = round(p + 14.0, 1)  # the rain of the thaw
            days.append((month, day, t, p))
    return days


def station_file(title, stations, rows, fmt):
    lines = [title,
             "YYYY\tMM\tDD\tHH\t" + "\t".join(f"{s[3]:.0f}" for s in stations),
             "YYYY\tMM\tDD\tHH\t" + "\t".join(f"{s[1]:.0f}" for s in stations),
             "YYYY\tMM\tDD\tHH\t" + "\t".join(f"{s[2]:.0f}" for s in stations),
             "YYYY\tMM\tDD\tHH\t" + "\t".join(s[0] for s in stations)]
    for month, day, values in rows:
        lines.append(f"{YEAR}\t{month}\t{day}\t24\t" + "\t".join(fmt(v) for v in values))
    return "\n".join(lines) + "\n"


def write_meteo():
    days = weather()
    valley = RAIN_GAUGES[0][3]
    rain, temperature = [], []
    for month, day, t, p in days:
        # More precipitation on the heights; one day the Ridge gauge was out (-9999).
        values = [p * (1.0 + 0.0006 * (s[3] - valley)) for s in RAIN_GAUGES]
        if (month, day) == (2, 3):
            values[2] = NODATA
        rain.append((month, day, values))
        temperature.append((month, day, [t + LAPSE * (s[3] - valley) for s in THERMOMETERS]))
    meteo = os.path.join(HERE, "meteo")
    write(os.path.join(meteo, "precipitation.txt"),
          station_file("daily precipitation (mm per day, the sum of the day ending at 24:00)", RAIN_GAUGES, rain,
                       lambda v: str(NODATA) if v == NODATA else f"{v:.1f}"))
    write(os.path.join(meteo, "temperature.txt"),
          station_file("daily mean air temperature (degrees C)", THERMOMETERS, temperature, lambda v: f"{v:.1f}"))
    print(f"{len(days)} daily records, {sum(d[3] for d in days):.0f} mm at the village")


# The gauge: the model with a slower recession, plus 10 % noise.
OTHER_PARAMETERS = {
    "0.02    0.02    0.025   m:": "0.022   0.022   0.027   m: recession parameter",
    "40      40      48      k_ELS_QI": "45      45      54      k_ELS_QI",
}
NOISE = 0.10
OUTLET_COLUMN = 3


def write_gauge(velmo):
    with tempfile.TemporaryDirectory() as work:
        for folder in ("grids", "meteo"):
            shutil.copytree(os.path.join(HERE, folder), os.path.join(work, folder))
        with open(os.path.join(HERE, "brook.ctl")) as f:
            text = f.read()
        for start, replacement in OTHER_PARAMETERS.items():
            if start not in text:
                sys.exit(f"make_own_catchment.py: no line starts with {start!r}; update OTHER_PARAMETERS")
            text = text.replace(start, replacement)
        text = text.replace("gauge/outlet.txt", "none")
        with open(os.path.join(work, "brook.ctl"), "w") as f:
            f.write(text)
        subprocess.run([velmo, "brook.ctl"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "qrout.stat")) as f:
            table = f.read().splitlines()[3:]
    rnd = random.Random(1962)
    lines = ["YY MM DD HH Q3"]
    for row in table:
        fields = row.split()
        if len(fields) < 4 + OUTLET_COLUMN or not fields[0].isdigit():
            break  # the efficiency block follows the rows
        q = float(fields[3 + OUTLET_COLUMN]) * math.exp(rnd.gauss(0.0, NOISE))
        lines.append(" ".join(fields[:4]) + f" {q:.4f}")
    write(os.path.join(HERE, "gauge", "outlet.txt"), "\n".join(lines) + "\n")
    print(f"{len(lines) - 1} daily discharges written to gauge/outlet.txt")


if __name__ == "__main__":
    write_grids()
    write_meteo()
    write_gauge(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "velmo")))
