# The text side of dfp-solve (numbers, expressions, coefficient lists, options,
# requests, messages, JSON): one list for the solve library and the fuzz target.
set(DFP_SOLVE_TEXT_SOURCES
  text.cpp
  problem_of_coefficients.cpp
  parse_solve_options.cpp
  request.cpp
  read_line.cpp
  format_input_error.cpp)
# The rest: runs, summaries, JSON of results, batches and the program.
set(DFP_SOLVE_RUN_SOURCES
  solve_request.cpp
  format_summary.cpp
  format_json.cpp
  shortest_number.cpp
  batch.cpp
  write_plot.cpp
  plot_file.cpp
  run_global.cpp
  cp1251_to_utf8.cpp
  run_solve.cpp)
