/* search-results.js */
