-- The example commands of the sidebar: one per operation of the trelk language.
-- The build turns this file into commands.db in the resource folder.
CREATE TABLE COMMANDS (
  name TEXT NOT NULL,
  code TEXT NOT NULL,
  explanation TEXT
);

INSERT INTO COMMANDS (name, code, explanation) VALUES
  ('Open a recording', 'ds<path/to/file.abf>',
   'Loads one ABF2 recording and draws every channel, grouped by unit.'),
  ('Open a folder', 'ds<path/to/folder>',
   'Loads every .abf file of the folder in path order and stacks their channels.'),
  ('Low-pass filter', 'ds<path/to/file.abf> | filter(4, 10000, 1000, l)',
   'Butterworth low-pass of order 4 for a 10 kHz recording, cut-off at 1 kHz.'),
  ('High-pass filter', 'ds<path/to/file.abf> | filter(2, 10000, 5, h)',
   'Butterworth high-pass of order 2 for a 10 kHz recording, cut-off at 5 Hz: removes slow drift.'),
  ('Time window', 'ds<path/to/file.abf> | roi(0.5, 2.5)',
   'Keeps the samples from 0.5 s up to 2.5 s.'),
  ('Channels of one unit', 'ds<path/to/file.abf> | only(V)',
   'Keeps only the gap-free channels measured in volts (A for the current channels).'),
  ('Histogram', 'ds<path/to/file.abf> | only(V) | hist(100, -100, 50)',
   'Counts the samples of every row in 100 equal bins between -100 and 50, in the unit of the data (mV for most voltage channels).'),
  ('Power spectrum', 'ds<path/to/file.abf> | only(A) | psd(1024)',
   'Power spectral density of every row, averaged over segments of 1024 samples.'),
  ('XY graph', 'ds<path/to/file.abf> | xy(50)',
   'Plots the second unit group against the first in 50 bins, with mean and standard deviation per bin.'),
  ('Linear fit', 'ds<path/to/file.abf> | only(V) | linear',
   'Fits a straight line over time to every row by least squares. The fit has no chart: its slopes and intercepts are written to the program''s standard output.'),
  ('Sum', 'ds<path/to/a.abf> + ds<path/to/b.abf>',
   'Adds two one-unit recordings of the same rate, unit and shape sample by sample.'),
  ('Difference', 'ds<path/to/a.abf> - ds<path/to/b.abf>',
   'Subtracts the second recording from the first, sample by sample.'),
  ('Product', 'ds<path/to/a.abf> * ds<path/to/b.abf>',
   'Multiplies two recordings of the same rate and shape sample by sample; the units multiply too.'),
  ('Quotient', 'ds<path/to/a.abf> / ds<path/to/b.abf>',
   'Divides the first recording by the second (same rate and shape), sample by sample.'),
  ('Union', 'ds<path/to/voltage.abf> U ds<path/to/current.abf>',
   'Unites two recordings of the same rate into one with two unit groups.'),
  ('Grouping', '(ds<path/to/a.abf> - ds<path/to/b.abf>) | roi(0, 1)',
   'Parentheses decide what an operation applies to: here the window cuts the difference.');
