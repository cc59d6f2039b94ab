# A brook of our own: 338 cells of 250 m (21 km2) that drain south through
# three subbasins, 1 and 2 the western and eastern headwaters, 3 the lower
# valley with the gauge at its outlet. Daily records from three rain gauges
# and two thermometers, January to March 2014. docs/own-catchment.md builds
# this file up section by section.
$set $year = 2014

[output_interval]
24      progress messages: daily steps end at hour 24, so a line every day
0       no warning about cells without a station
1       routing output in m3/s (0: mm per step)
0       minutes from the data time stamp to the end of the step
WriteAsciiGrids = 1
timestep = 1440

[output_list]
1
3       the outlet

[coordinates]
47.3    geographic latitude
7.8     geographic longitude
15.0    reference meridian
0.0     time shift of the data time to local time

[meteo_data_count]
2       meteorological variables

[meteo_names]
precipitation
temperature

[precipitation]
1       method: inverse-distance weighting
meteo/precipitation.txt     station file
none    regression file (not used by this method)
precipitation.asc           result grid
0       write code: not written
1.0     scaling factor
precipitation.stat 2001     statistics table: subbasin means every step
999     nodata value: station values beyond +-999 are missing (-9999 in the file)
2       idw weight
1.0     fraction of idw (methods 3 and 11 only)
20000   maximum distance (m)
0       slope of the main axis of the anisotropy ellipse (degrees)
1       anisotropy b/a
0       lower limit of results
0       replacement below the lower limit
500     upper limit of results
500     replacement above the upper limit
0       no scenarios

[temperature]
12      method: Thiessen polygons with an elevation gradient
meteo/temperature.txt       station file
-0.0055 lapse rate (degrees C per m)
temperature.asc             result grid
0       write code: not written
1.0     scaling factor
temperature.stat 2001       statistics table: subbasin means every step
999     nodata value: station values beyond +-999 are missing
2       idw weight (not used by method 12)
1.0     fraction of idw (not used)
20000   maximum distance (m, not used)
0       slope of the anisotropy ellipse (degrees)
1       anisotropy b/a
-60     lower limit of results
-60     replacement below the lower limit
50      upper limit of results
50      replacement above the upper limit
0       no scenarios

[radiation_correction]
0       off: Hamon needs no radiation
1440    time interval (minutes)

[evapotranspiration]
1       flow control parameter: on
1440    time interval (minutes)
2       method: Hamon, from the temperature alone
1 1 1 1 1 1 1 1 1 1 1 1
0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3
1.0     coast factor (Wendling only)
etp.asc         potential evapotranspiration
0       write code: not written
etp.stat 2001   subbasin means every step
etr.asc         real evapotranspiration
13      written at the end, with the sum over the run
etr.stat 2001   subbasin means every step
evap.asc        potential soil evaporation
0
evap.stat 0
evar.asc        real soil evaporation
0
evar.stat 0
esnow.asc       snow evaporation
0
esnow.stat 0
eip.asc         potential interception evaporation
0
eip.stat 0
rgex.stat 0     corrected global radiation: no table
0.23 0.29 0.28 0.2              a0..a3 (Penman-Monteith only)
0.072 -0.808 1.749 -0.239       CS (Penman-Monteith only)
0.7 0.05                        transmissivity (Penman-Monteith only)
1000                            elevation scale of the daily temperature amplitude
4 5 6 7 8 8 9 8 7 6 5 4        daily temperature amplitudes
0.6 0.0                         day share of the amplitude, its annual variability

[snow_model]
1       on
1440    time interval in minutes
1       method: degree-day
1.0     transzone (K): half width of the rain/snow transition around T0R
0.5     T0R (degrees C): rain/snow threshold
0.0     T0 (degrees C): melt threshold
0.1     CWH: liquid water the cover holds, share of its solid storage
0.5     CRFR: refreezing coefficient
2.0 2.2 2.6 3.0 3.5 3.8 4.0 4.0 3.5 2.8 2.2 2.0     DDF (mm per degree C and day), January to December
2.0     c0 of the temperature-wind index (not used by method 1)
0.5     c1 (not used)
0.01    z0 (m, not used)
1.0     RMFMIN (not used)
3.0     RMFMAX (not used)
0.4     ALBsnow_min: albedo of old snow
0.9     ALBsnow_max: albedo of fresh snow
rain.asc                    rain grid
0
rain.stat 2001
snowfall.asc                snowfall grid
0
snowfall.stat 2001
snowdays.asc                snow days grid: kept for a warm start
3
snowdays.stat 0
snowage.asc                 snow age grid: kept for a warm start
3
snowage.stat 0
albedo.stat 0               albedo statistics
snowoutflow.asc             outflow of the snow cover
0
snowoutflow.stat 2001
snowmelt.asc                melt
0
snowmelt.stat 0
snowsolid.asc               solid storage: kept for a warm start
3
snowliquid.asc              liquid storage: kept for a warm start
3
snowstorage.stat 2001       the whole cover, subbasin means
snowtotal.asc               whole cover: kept for a warm start
3
0       readgrid: 0 starts without snow (1 reads the cover from the grids above)

[RegionalSuperposition]
0       off
1440    time interval in minutes

[precipitation_correction]
0       the gauges' catch loss is not corrected
0.0     threshold temperature (degrees C)
1.0     rain constant
0.0     rain slope per unit of wind speed
1.0     snow constant
0.0     snow slope per unit of wind speed

[model_time]
startminute = 0
starthour = 24
startday = 1
startmonth = 1
startyear = $year
endminute = 0
endhour = 24
endday = 31
endmonth = 3
endyear = $year

[landuse_table]
3   number of land uses
1 meadow method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.2;
  JulDays = 1 120 240 366;
  Albedo = 0.23 0.23 0.23 0.23;
  LAI = 1.5 2.5 3.5 1.5;
  Z0 = 0.02 0.03 0.05 0.02;
  VCF = 0.6 0.8 0.9 0.6;
  RootDepth = 0.4 0.4 0.4 0.4;
  AltDep = 0 0 0 0;
  rsc = 60 50 40 60;
  rs_interception = 20 20 20 20;
  rs_evaporation = 250 250 250 250;
}
2 field method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.15;
  ETPHamonFactor = 0.9;
  JulDays = 1 90 180 366;
  Albedo = 0.2 0.2 0.2 0.2;
  LAI = 0.5 1.5 4 0.5;
  Z0 = 0.01 0.02 0.1 0.01;
  VCF = 0.2 0.5 0.9 0.2;
  RootDepth = 0.3 0.5 0.8 0.3;
  AltDep = 0 0 0 0;
  rsc = 80 60 40 80;
  rs_interception = 20 20 20 20;
  rs_evaporation = 200 200 200 200;
}
3 forest method VariableDayCount {
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; IntercepCap = 0.35;
  ETPHamonFactor = 1.1;
  JulDays = 1 120 240 366;
  Albedo = 0.12 0.12 0.12 0.12;
  LAI = 5 6 7 5;
  Z0 = 1.5 1.5 1.5 1.5;
  VCF = 0.9 0.9 0.9 0.9;
  RootDepth = 1.0 1.0 1.0 1.0;
  AltDep = 0 0 0 0;
  rsc = 90 80 70 90;
  rs_interception = 10 10 10 10;
  rs_evaporation = 300 300 300 300;
}

[soil_table]
2   number of soil types: code, name, field capacity and saturated water content (volume %), conductivity (m/s), suction (mm)
1 loam 25 35 0.00001 300
2 stony_loam 16 30 0.00004 150

[zone_grid]
grids/subbasins.asc

[elevation_model]
grids/elevation.asc

[standard_grids]
7       further input grids
grids/subbasins.asc zonegrid_soilmodel fillcode = 0     subbasins of the soil model
grids/flow_times.asc flow_times fillcode = 0            travel time to the subbasin's outlet, s
grids/topo_index.asc topographic_faktor fillcode = 0    topographic index ln(a/tan b)
grids/landuse.asc landuse fillcode = 0                  1 meadow, 2 field, 3 forest
grids/albedo.asc albedo fillcode = 0                    snow-free albedo of the land uses
grids/soil.asc soil_types fillcode = 0                  1 loam, 2 stony loam
lakes.asc lake_codes fillcode = 0 readcode = 0 defaultValue = -9999   no lake

[variable_grids]
1       grids the modules change during the run
soil_storage.asc soil_storage 0 0.7    relative soil moisture, starts at 0.7
3       write code: written at the end, for a warm start
0       read code: 0 starts from the value above (1 reads soil_storage.asc)

[region_transition_distance]
2000    m between regression regions

[substance_transport]
0       tracers

[special_output]
1       on
1440    minutes per step
numfiles = 1;
file {
  filename = points.txt;
  header = snow_at_the_gauge_and_the_Ridge_thermometer;
  entity {
    ID = snow_storage_total;
    Symbol = snow;
    Xcoords = 2614875 2616875;
    Ycoords = 1205125.5 1209375;
  }
}

[soil_model]
1       flow control: on, runoff handed to routing
1440    minutes per step
1       method: without delayed baseflow
sd.asc  saturation deficit: kept for a warm start
3       write code
suz.asc drainage storage
3       write code
sif.asc interflow storage
3       write code
sbia.asc inactive soil moisture
3       write code
nfkia.asc inactive field capacity
3       write code
ssp.asc saturated soil partition
3       write code
qd.asc  direct runoff
0       write code
qi.asc  interflow
0       write code
peakflow.asc    largest direct runoff of the run (written at its end)
qd.stat 2001    statistics file and code of every table: subbasin columns, each step
qi.stat 2001
qb.stat 2001
qbb.stat 2001   delayed baseflow: written with method 2 only
qges.stat 2001
sb.stat 2001
suz.stat 2001
sif.stat 2001
sd.stat 2001
1       2       3       subbasin codes
0.02    0.02    0.025   m: recession parameter, m
5e-5    5e-5    5e-5    Tkorr: transmissivity scaling
1.0     1.0     1.0     Kkorr: drainage scaling
24      24      24      k_ELS_QD: storage constant of direct runoff, h
5       5       5       SHmax: interflow storage capacity, mm
40      40      48      k_ELS_QI: storage constant of interflow, h
500     500     500     k_ELS_QBB: storage constant of delayed baseflow, h
0.05    0.05    0.05    alpha: delayed-baseflow recharge at saturation, mm/h
0       0       0       QBBini
2       2       2       SUZini: initial interflow storage, mm
1.0     1.0     1.0     SDini: initial deficit, share of the usable field capacity
30      30      30      Pgrenz: macropore threshold, mm/h
0.6     0.6     0.6     Rrueck: reinfiltrating share
0.2     0.2     0.2     QDsnow: surface-runoff share of snowmelt
0       read mode of the stored state: 0 cold start (1 warm start from the grids above and the state file)
state.ftz       state file

[infiltration_model]
1       infiltration on
1440    minutes per step (as the soil model)
infex.asc       infiltration excess
0       write code
infex.stat 2001
infsat.asc      saturation marker
0       write code
0.2     share of the excess that enters through macropores

[lake_model]
0       no lakes

[routing_model]
1       flow control: on
1440    minutes per step
1 2000 30 2     qmin, qmax (l/s/km2), intervals and sub-intervals of the w-q tables
qrout.stat 2001 discharge table and its code
gauge/outlet.txt        observed discharge
1       column descriptors
3 1     subbasin 3, the outlet: column 1 of the observed table
0       steps left out of the efficiency
TG 3 (AE = 21.125, AV = 1) OL 1 (kh = 2, kv = 8, Bm = 2, Bv = 20, Tm = 0.4, Mm = 25, Mv = 12, I = 0.11, L = 3200, AE = 3.5) OL 2 (kh = 2, kv = 8, Bm = 2, Bv = 20, Tm = 0.4, Mm = 25, Mv = 12, I = 0.107, L = 3300, AE = 3.625)
end of the routing descriptions

[interception_model]
1       flow control parameter: on
1440    time interval (minutes)
1       method: after the snow model (its outflow)
tf.asc  throughfall, the soil model's input
0       not written
tf.stat 2001
ei.asc  interception evaporation
0       not written
ei.stat 2001
si.asc  interception storage: kept for a warm start
3       written at the end
si.stat 2001
0.2     mm of water per unit of leaf area where the land use gives none
0       the stores start empty (1 reads them from si.asc)
