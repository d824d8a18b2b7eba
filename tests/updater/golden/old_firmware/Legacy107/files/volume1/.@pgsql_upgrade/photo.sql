--
-- PostgreSQL database dump of photo
--

CREATE DATABASE photo WITH OWNER = admin;
\connect photo
